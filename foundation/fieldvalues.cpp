/*
 * Defines the shared column texts as constant strings with an early construction priority, so that
 * static objects of default priority can already read them in their constructors.
 */
#include "foundation/fieldvalues.h"

// Built ahead of every default-priority static object, like the vocabulary.
#define TOVEL_EARLY __attribute__((init_priority(101)))

// Lower numbers are constructed first, and 101 is the lowest that GCC leaves to programs. A static
// object elsewhere that reads these strings needs a higher number or none at all.
const std::string SubType_mail TOVEL_EARLY = "mail";
const std::string SubType_nomail TOVEL_EARLY = "nomail";
const std::string SubType_digest TOVEL_EARLY = "digest";
const std::string SubType_mimedigest TOVEL_EARLY = "mimedigest";
const std::string SubType_index TOVEL_EARLY = "index";
const std::string Db_Boolean_True TOVEL_EARLY = "T";
const std::string Db_Boolean_False TOVEL_EARLY = "F";
const std::string MemberType_normal TOVEL_EARLY = "normal";
const std::string MemberType_confirm TOVEL_EARLY = "confirm";
const std::string MemberType_private TOVEL_EARLY = "private";
const std::string MemberType_expired TOVEL_EARLY = "expired";
const std::string MemberType_held TOVEL_EARLY = "held";
const std::string MemberType_unsub TOVEL_EARLY = "unsub";
const std::string OutMailType_try_one_time TOVEL_EARLY = "try-one-time";
const std::string MessageType_held TOVEL_EARLY = "held";
const std::string ListSecurity_private TOVEL_EARLY = "private";
const std::string Moderated_all TOVEL_EARLY = "all";
const std::string Moderated_number TOVEL_EARLY = "number";
