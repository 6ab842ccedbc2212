#include "foundation/fieldvalues.h"

const std::string SubType_mail = "mail";
const std::string SubType_nomail = "nomail";
const std::string SubType_digest = "digest";
const std::string SubType_mimedigest = "mimedigest";
const std::string SubType_index = "index";
const std::string Db_Boolean_True = "T";
const std::string Db_Boolean_False = "F";
const std::string MemberType_normal = "normal";
const std::string MemberType_confirm = "confirm";
const std::string MemberType_private = "private";
const std::string MemberType_expired = "expired";
const std::string MemberType_held = "held";
const std::string MemberType_unsub = "unsub";
const std::string OutMailType_try_one_time = "try-one-time";
const std::string MessageType_held = "held";
const std::string ListSecurity_private = "private";
