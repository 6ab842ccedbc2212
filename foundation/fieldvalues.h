// The values that certain table columns take, so that every subsystem writes
// and compares the same texts: logical values, members' subscription kinds and
// membership states, one outmail type, one message type, one list security
// value and the list moderation values. Constants with equal texts are
// separate objects. Built before main, never changed: every thread reads them
// without a lock.
#pragma once

#include <string>

extern const std::string SubType_mail;
extern const std::string SubType_nomail;
extern const std::string SubType_digest;
extern const std::string SubType_mimedigest;
extern const std::string SubType_index;
extern const std::string Db_Boolean_True;
extern const std::string Db_Boolean_False;
extern const std::string MemberType_normal;
extern const std::string MemberType_confirm;
extern const std::string MemberType_private;
extern const std::string MemberType_expired;
extern const std::string MemberType_held;
extern const std::string MemberType_unsub;
extern const std::string OutMailType_try_one_time;
extern const std::string MessageType_held;
extern const std::string ListSecurity_private;
// A list's Moderated: every posting held, or those of members who still need
// approvals; empty is a list that is not moderated.
extern const std::string Moderated_all;
extern const std::string Moderated_number;
