// The column definitions of every table, one list per table, in column
// order as the schema gives them (the files lay columns out in name order).
// Each list ends with an entry without a name.
#include "db/table_definitions.h"

namespace {
constexpr int P = Primary_Key, NP = Not_Primary_Key;
constexpr int I = Is_Sorted, NI = Not_Sorted;
constexpr int U = No_Duplicates, D = Duplicates_Allowed;
}  // namespace

// configuration values, one row per key.
const struct_Table_fields config_table_fields[] = {
    {"Key", DATATYPE_CHAR, 40, P, I, U},                      // the configuration key
    {"Value", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},           // its value
    {nullptr, 0, 0, 0, 0, 0},
};

// the languages of each country with their rank.
const struct_Table_fields ctrylang_table_fields[] = {
    {"CtryLangID", DATATYPE_NUMERIC, 3, P, I, U},             // number of the country/language row
    {"Country", DATATYPE_CHAR, 40, NP, I, D},                 // English name of the country
    {"Language", DATATYPE_CHAR, 25, NP, I, D},                // English name of the language
    {"Priority", DATATYPE_NUMERIC, 3, NP, I, D},              // rank of this language among the languages of the country
    {nullptr, 0, 0, 0, 0, 0},
};

// countries.
const struct_Table_fields country_table_fields[] = {
    {"Desc", DATATYPE_CHAR, 40, P, I, U},                     // short English name of the country
    {"DescLong", DATATYPE_CHAR, 50, NP, NI, D},               // full English name
    {"DescNative", DATATYPE_CHAR, 50, NP, I, U},              // full name in the country's own language
    {"NetCode", DATATYPE_CHAR, 6, NP, I, D},                  // the country's Internet top-level name
    {nullptr, 0, 0, 0, 0, 0},
};

// stored documents (texts mailed or shown), by title, language and site.
const struct_Table_fields docs_table_fields[] = {
    {"DocID", DATATYPE_NUMERIC, 16, P, I, U},                 // document number
    {"Title", DATATYPE_CHAR, 200, NP, I, D},                  // title, in English
    {"Language", DATATYPE_CHAR, 25, NP, I, D},                // language of the document
    {"DocType", DATATYPE_CHAR, 20, NP, I, D},                 // document type (a code of the doctypes table)
    {"Body", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // full text
    {"HdrAdd", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // further text of the document
    {"NativTitle", DATATYPE_CHAR, 100, NP, I, D},             // title in the document's own language
    {"Author", DATATYPE_CHAR, 50, NP, NI, D},                 // name of the author
    {"Created", DATATYPE_DATE, SIZE_DATE, NP, NI, D},         // date of creation
    {"Modified", DATATYPE_DATE, SIZE_DATE, NP, NI, D},        // date of the last change
    {"Modifier", DATATYPE_CHAR, 50, NP, NI, D},               // name of the person who last changed it
    {"Creator", DATATYPE_CHAR, 50, NP, NI, D},                // name of the person who created it
    {"Site", DATATYPE_CHAR, 50, NP, I, D},                    // site the document belongs to
    {nullptr, 0, 0, 0, 0, 0},
};

// document type codes.
const struct_Table_fields doctypes_table_fields[] = {
    {"DocType", DATATYPE_CHAR, 20, P, I, U},                  // document type code
    {"Desc", DATATYPE_CHAR, 100, NP, NI, D},                  // description of the type
    {nullptr, 0, 0, 0, 0, 0},
};

// files stored per list.
const struct_Table_fields files_table_fields[] = {
    {"Title", DATATYPE_CHAR, 100, P, I, U},                   // unique title of the file
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list the file belongs to
    {"Filename", DATATYPE_CHAR, 200, NP, NI, D},              // file name
    {"Format", DATATYPE_CHAR, 30, NP, NI, D},                 // file format (a type of the filetype table)
    {"Contrib", DATATYPE_DATE, SIZE_DATE, NP, NI, D},         // date the file was contributed
    {"Data", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // the file's contents
    {"ReadPerm", DATATYPE_CHAR, 20, NP, NI, D},               // who may read it: admins, members or everyone
    {"WritePerm", DATATYPE_CHAR, 20, NP, NI, D},              // who may write it: admins, members or everyone
    {nullptr, 0, 0, 0, 0, 0},
};

// file types.
const struct_Table_fields filetype_table_fields[] = {
    {"FileType", DATATYPE_CHAR, 50, P, I, U},                 // file type code
    {"Desc", DATATYPE_CHAR, 200, NP, NI, D},                  // description of the type
    {"MimeType", DATATYPE_CHAR, 50, NP, NI, D},               // MIME type
    {"MimeSbType", DATATYPE_CHAR, 50, NP, NI, D},             // MIME subtype
    {"Extensions", DATATYPE_CHAR, 200, NP, NI, D},            // file name extensions usual for the type
    {nullptr, 0, 0, 0, 0, 0},
};

// record numbers by table; its map is checked like the others but no file is made from it.
const struct_Table_fields id_table_fields[] = {
    {"Name", DATATYPE_CHAR, 12, P, I, U},                     // name of the numbered table
    {"Number", DATATYPE_NUMERIC, 24, NP, I, D},               // last number handed out
    {nullptr, 0, 0, 0, 0, 0},
};

// the incoming-mail queue.
const struct_Table_fields inmail_table_fields[] = {
    {"MessageID", DATATYPE_NUMERIC, 24, P, I, U},             // message number
    {"Type", DATATYPE_CHAR, 10, NP, I, D},                    // message type
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list the message belongs to
    {"HdrFromSpc", DATATYPE_CHAR, 200, NP, I, D},             // the envelope sender line (From without a colon)
    {"To", DATATYPE_CHAR, 200, NP, I, D},                     // address the message was sent to
    {"HdrFrom", DATATYPE_CHAR, 238, NP, NI, D},               // the From: header
    {"HdrTo", DATATYPE_CHAR, 200, NP, NI, D},                 // the To: header
    {"HdrDate", DATATYPE_CHAR, 100, NP, I, D},                // the Date: header
    {"HdrSubject", DATATYPE_CHAR, 200, NP, I, D},             // the Subject: header
    {"HdrAll", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // the complete header
    {"Body", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // the body
    {"Status", DATATYPE_CHAR, 20, NP, I, D},                  // new, working or done
    {"Priority", DATATYPE_NUMERIC, 3, NP, I, D},              // processing priority
    {"ByEmail", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},     // "T" when the row was made from received mail, "F" when made by a script or the web interface
    {"Created", DATATYPE_DATE, SIZE_DATE, NP, I, D},          // date the message was queued
    {"Transact", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // transaction log of the row
    {"PurgeMess", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // for a posting: archived message numbers whose recipients are left out
    {"MaxRecips", DATATYPE_NUMERIC, 24, NP, NI, D},           // for a posting: the largest number of recipients; empty means no limit
    {"RecipType", DATATYPE_CHAR, 2, NP, NI, D},               // for a partial posting: how recipients are picked ("r" random)
    {"Title", DATATYPE_CHAR, 70, NP, NI, D},                  // title of the message
    {"LockName", DATATYPE_CHAR, 20, NP, I, D},                // name of the server process that claimed the row
    {"LockTime", DATATYPE_NUMERIC, 24, NP, I, D},             // date and time the row was claimed
    {"ModerApp", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},    // for a posting coming back from moderation: "T" approved by the moderator
    {nullptr, 0, 0, 0, 0, 0},
};

// postings held for moderation.
const struct_Table_fields moderate_table_fields[] = {
    {"MessageID", DATATYPE_NUMERIC, 24, P, I, U},             // message number
    {"Type", DATATYPE_CHAR, 20, NP, I, D},                    // message type
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list the message belongs to
    {"HdrFromSpc", DATATYPE_CHAR, 200, NP, I, D},             // the envelope sender line
    {"To", DATATYPE_CHAR, 100, NP, I, D},                     // address the message was sent to
    {"HdrFrom", DATATYPE_CHAR, 200, NP, NI, D},               // the From: header
    {"HdrTo", DATATYPE_CHAR, 200, NP, NI, D},                 // the To: header
    {"HdrDate", DATATYPE_CHAR, 100, NP, I, D},                // the Date: header
    {"HdrSubject", DATATYPE_CHAR, 200, NP, I, D},             // the Subject: header
    {"HdrAll", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // the complete header
    {"Body", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // the body
    {"Status", DATATYPE_CHAR, 20, NP, I, D},                  // status of the held message
    {"AutoApDate", DATATYPE_NUMERIC, 24, NP, I, D},           // date and time of automatic approval, as CCYYMMDDHHMM
    {"MemberID", DATATYPE_NUMERIC, 24, NP, NI, D},            // member who sent it
    {"ReSubmit", DATATYPE_NUMERIC, 10, NP, NI, D},            // when set: after approval, resubmit for automatic approval after this many days
    {"ModHdrDate", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // when set: the Date: header is replaced by the time of approval
    {"PurgeMess", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // for a posting: archived message numbers whose recipients are left out; "-1" means decide by the contents
    {"MaxRecips", DATATYPE_NUMERIC, 24, NP, NI, D},           // for a posting: the largest number of recipients; empty means no limit
    {"RecipType", DATATYPE_CHAR, 2, NP, NI, D},               // for a partial posting: how recipients are picked ("r" random)
    {"Title", DATATYPE_CHAR, 70, NP, I, D},                   // title given to the posting apart from the message
    {"Transact", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // transaction log of the row
    {nullptr, 0, 0, 0, 0, 0},
};

// languages.
const struct_Table_fields language_table_fields[] = {
    {"Desc", DATATYPE_CHAR, 24, P, I, U},                     // English name of the language
    {"DescNativ", DATATYPE_CHAR, 24, NP, I, D},               // name of the language in itself
    {nullptr, 0, 0, 0, 0, 0},
};

// one row per mailing list with its settings.
const struct_Table_fields lists_table_fields[] = {
    {"Name", DATATYPE_CHAR, 60, P, I, U},                     // internal name of the list
    {"DispName", DATATYPE_CHAR, 30, NP, I, D},                // display name of the list
    {"Topic", DATATYPE_CHAR, 50, NP, I, D},                   // topic the list belongs to
    {"DescShort", DATATYPE_CHAR, 200, NP, NI, D},             // short description
    {"DescLong", DATATYPE_CHAR, 200, NP, NI, D},              // long description
    {"Comments", DATATYPE_CHAR, 200, NP, NI, D},              // comment about the list
    {"PrimLang", DATATYPE_CHAR, 24, NP, NI, D},               // primary language
    {"SecLang", DATATYPE_CHAR, 24, NP, NI, D},                // secondary language
    {"Admin", DATATYPE_CHAR, 50, NP, NI, D},                  // administrator responsible for the list
    {"SponsOrg", DATATYPE_CHAR, 200, NP, NI, D},              // sponsoring organisation
    {"URLList", DATATYPE_CHAR, 100, NP, NI, D},               // address of the list's home page
    {"URLLogo", DATATYPE_CHAR, 200, NP, NI, D},               // address of the list's logo
    {"Keywords", DATATYPE_CHAR, 200, NP, NI, D},              // keywords describing the list
    {"MessageHdr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // text put before every message
    {"MessageFtr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // text put after every message
    {"SMTPHdrs", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // text added to the header of every message
    {"ArchivKeep", DATATYPE_NUMERIC, 5, NP, NI, D},           // days to keep archives (0 forever)
    {"VisibGlobl", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // list shown in the global list of lists
    {"RelPending", DATATYPE_NUMERIC, 5, NP, NI, D},           // days after which a pending message is sent anyway
    {"PrsrvXTags", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // keep X- header lines
    {"MaxMessNum", DATATYPE_NUMERIC, 4, NP, NI, D},           // most messages accepted in 24 hours (0 unlimited)
    {"MaxMessSiz", DATATYPE_NUMERIC, 16, NP, NI, D},          // largest message size in bytes from non-administrators
    {"ConfInterv", DATATYPE_NUMERIC, 5, NP, NI, D},           // days between the messages asking members to confirm their membership (0 never)
    {"ActSuspect", DATATYPE_CHAR, 20, NP, NI, D},             // action on suspect members: none, remove, nomail, notify_admin
    {"ActBouncng", DATATYPE_CHAR, 20, NP, NI, D},             // action on bouncing members: none, remove, nomail, notify_admin
    {"BouncngNum", DATATYPE_NUMERIC, 5, NP, NI, D},           // bounces before the action is taken
    {"BouncngTim", DATATYPE_NUMERIC, 5, NP, NI, D},           // time of bouncing before the action is taken
    {"SndActMess", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // tell members about an action taken against them
    {"Security", DATATYPE_CHAR, 20, NP, NI, D},               // private, closed, password or open
    {"SubPasswd", DATATYPE_CHAR, 50, NP, NI, D},              // the password of a password-protected list
    {"ListSubj", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},    // prefix the list name to the subject of every message
    {"NoConfirm", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // send no confirmation message to new members
    {"AdminSend", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // only administrators may post
    {"Moderated", DATATYPE_CHAR, 20, NP, NI, D},              // how the list is moderated
    {"ApproveNum", DATATYPE_NUMERIC, 5, NP, NI, D},           // approved messages before a new member may post unmoderated
    {"ReplyTo", DATATYPE_CHAR, 100, NP, NI, D},               // Reply-To: of every message, when filled in
    {"From", DATATYPE_CHAR, 100, NP, NI, D},                  // From: of every message, when filled in
    {"SMTPFrom", DATATYPE_CHAR, 100, NP, NI, D},              // SMTP sender of every message, when filled in
    {"Visitors", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},    // non-members may visit the list's web pages
    {"AllowInfo", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // non-members may read information about the list
    {"Hello", DATATYPE_CHAR, 200, NP, NI, D},                 // document sent to new members
    {"Goodbye", DATATYPE_CHAR, 200, NP, NI, D},               // document sent to departing members
    {"CleanAuto", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // never hold members for bouncing
    {"CleanDays", DATATYPE_NUMERIC, 5, NP, NI, D},            // days a member stays held before being purged
    {"CleanNotif", DATATYPE_NUMERIC, 5, NP, NI, D},           // days during which held members get reminders
    {"CleanDoc", DATATYPE_CHAR, 200, NP, NI, D},              // document sent nightly to held members
    {"HdrRemove", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // header lines removed from postings
    {"NoArchive", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // do not archive messages
    {"NoSearch", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},    // do not index messages for full-text search
    {"AnyonePost", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // non-members may post
    {"PrivDays", DATATYPE_NUMERIC, 5, NP, NI, D},             // days after which an unapproved applicant to a private list is deleted
    {"ConfDays", DATATYPE_NUMERIC, 5, NP, NI, D},             // days after which an unconfirmed member is deleted
    {"ExpireDays", DATATYPE_NUMERIC, 5, NP, NI, D},           // days after which an expired member is deleted
    {"AllowCross", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // identical cross-postings allowed
    {"AllowDupe", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // identical postings allowed
    {"SortOrder", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},    // sort order in the web interface
    {"ConfNotify", DATATYPE_NUMERIC, 3, NP, NI, D},           // day interval of notices to held members
    {"ConfDate", DATATYPE_DATE, SIZE_DATE, NP, NI, D},        // date of the latest confirmation request to unconfirmed members
    {"ArchivDays", DATATYPE_NUMERIC, 5, NP, NI, D},           // days to keep archived messages
    {"ArchivNum", DATATYPE_NUMERIC, 5, NP, NI, D},            // number of messages to keep archived
    {"ArchivSize", DATATYPE_NUMERIC, 5, NP, NI, D},           // kilobytes of archive to keep
    {"ModRejects", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // moderate faulty messages instead of rejecting them
    {"PrivApprov", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // rules for approving applicants to a private list automatically
    {"Banned", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // rules for banned addresses
    {"PgmBefore", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // program run before a message is posted
    {"PgmAfter", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // program run after a message is posted
    {"To", DATATYPE_CHAR, 200, NP, NI, D},                    // To: of every message, when filled in
    {"NoEmail", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},     // postings by e-mail refused
    {"SubTopics", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // the list's sub-topics
    {"NoNNTP", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},       // list not offered over NNTP
    {"DelSubTop", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // remove sub-topic markers from postings
    {"CreatStamp", DATATYPE_CHAR, 20, NP, I, D},              // date and time stamp of the list's creation
    {"DigestHdr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // text put before every digest
    {"DigestFtr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // text put after every digest
    {"CrossClean", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // members of several lists get one copy of a cross-posting
    {"SimpleSub", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // no subscription options
    {"NameReqd", DATATYPE_NUMERIC, 1, NP, NI, D},             // web subscription: 0 name optional, 1 not asked, 2 required
    {"PasswdReqd", DATATYPE_NUMERIC, 1, NP, NI, D},           // web subscription: 0 password optional, 1 not asked, 2 required
    {"Additional", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // further fields asked of new members
    {"NoEmailSub", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // no subscription by e-mail
    {"ConfUnsub", DATATYPE_NUMERIC, 1, NP, NI, D},            // unsubscribing by e-mail: 2 at once, 1 always confirm, 0 confirm when questionable
    {"ReviewPerm", DATATYPE_NUMERIC, 1, NP, NI, D},           // who may use review: 0 administrators, 1 members, 2 anyone
    {"Hidden", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},       // list hidden on the web and by e-mail
    {"NoListHdr", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // no list-help header lines
    {"ErrReset", DATATYPE_NUMERIC, 5, NP, NI, D},             // days without bounces after which a member's bounce count returns to 0
    {"ErrHold", DATATYPE_NUMERIC, 5, NP, NI, D},              // days of bounces after which a member is held
    {"Anonymous", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // postings stripped of everything that identifies the sender
    {"MaxPerUser", DATATYPE_NUMERIC, 5, NP, NI, D},           // most postings per member and day
    {"MaxQuoting", DATATYPE_NUMERIC, 5, NP, NI, D},           // most consecutive quoted lines in a message
    {"Transact", DATATYPE_CHAR, 5, NP, NI, D},                // delivery notices to administrators: f first, l last, b both, a all, d debug all
    {"RelHour", DATATYPE_CHAR, 5, NP, NI, D},                 // hour of automatic approval
    {"PostPass", DATATYPE_NUMERIC, 5, NP, NI, D},             // password in the posting: 0 never, 1 when the member has one, 2 always
    {"ModHdrDate", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // Date: of a moderated message replaced by the time of approval
    {"Comment", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},         // free comment
    {"NoMidRewr", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // keep the sender's Message-ID instead of rewriting it
    {"BlnkSubjOk", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // messages with a blank subject allowed
    {"MaxMembers", DATATYPE_NUMERIC, 5, NP, NI, D},           // most members (0 no limit)
    {"Disabled", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},    // list disabled: its administrator may not send to it
    {"Child", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},       // the list may be a member of other lists and receive their postings
    {"PgmUnsub1", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // program run before a member is unsubscribed
    {"PgmUnsub2", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // program run after a member is unsubscribed
    {"PgmSub1", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},         // program run before a member is subscribed
    {"PgmSub2", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},         // program run after a member is subscribed
    {"CleanUnsub", DATATYPE_NUMERIC, 5, NP, NI, D},           // days after which an unsubscribed member is purged
    {"SubNotDays", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // when the subscription report goes to the administrators (daily, monthly or weekday names, with -nochart and -email modifiers)
    {"MessRecips", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // store each posting's recipients in the messages table
    {"Accepted", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // addresses accepted to post and join; empty: no restriction
    {"ConfirmDoc", DATATYPE_CHAR, 200, NP, NI, D},            // name of the list's confirmation document
    {"NoBodyOk", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},    // messages with an empty body allowed
    {nullptr, 0, 0, 0, 0, 0},
};

// the event log.
const struct_Table_fields log_table_fields[] = {
    {"LogID", DATATYPE_NUMERIC, 16, P, I, U},                 // log entry number
    {"Created", DATATYPE_DATE, SIZE_DATE, NP, I, D},          // date of the entry
    {"Source", DATATYPE_CHAR, 50, NP, I, D},                  // module that logged it
    {"UserName", DATATYPE_CHAR, 100, NP, I, D},               // person who caused it
    {"Referer", DATATYPE_CHAR, 50, NP, I, D},                 // name of the object the entry refers to
    {"Title", DATATYPE_CHAR, 200, NP, I, D},                  // title of the entry
    {"Site", DATATYPE_CHAR, 100, NP, I, D},                   // site of the entry, where there is one
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list of the entry, where there is one
    {"Body", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // text of the entry
    {nullptr, 0, 0, 0, 0, 0},
};

// one row per membership (one address on one list).
const struct_Table_fields members_table_fields[] = {
    {"MemberID", DATATYPE_NUMERIC, 24, P, I, U},              // member number
    {"FullName", DATATYPE_CHAR, 100, NP, I, D},               // full name
    {"EmailAddr", DATATYPE_CHAR, 100, NP, I, D},              // e-mail address
    {"Password", DATATYPE_CHAR, 50, NP, I, D},                // password for restricted functions
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list of the membership
    {"MemberType", DATATYPE_CHAR, 20, NP, I, D},              // normal, confirm, private, expired, held or unsub
    {"MessInterv", DATATYPE_NUMERIC, 3, NP, NI, D},           // delivery interval in days (not in use)
    {"AppNeeded", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // postings need approval
    {"NumAppNeed", DATATYPE_NUMERIC, 5, NP, NI, D},           // approvals still needed before unmoderated posting (-1 never)
    {"ReceiveAck", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // acknowledge the member's postings
    {"SubType", DATATYPE_CHAR, 20, NP, I, D},                 // mail, digest, mimedigest, index or nomail
    {"ExpireDate", DATATYPE_DATE, SIZE_DATE, NP, I, D},       // date the membership expires
    {"DateJoined", DATATYPE_DATE, SIZE_DATE, NP, I, D},       // date the member joined
    {"NotifyAdd", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // administrator: notice of new members (not in use)
    {"NotifyDel", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // administrator: notice of removals (not in use)
    {"NotifyChan", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // administrator: notice of changes (not in use)
    {"NotifySubm", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},   // administrator: notice of messages waiting for moderation
    {"NotifyDely", DATATYPE_NUMERIC, 5, NP, NI, D},           // administrator: interval of the activity log (not in use)
    {"NotifyDetl", DATATYPE_NUMERIC, 5, NP, NI, D},           // administrator: detail of the activity log (not in use)
    {"ChangeSets", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // administrator: may change other members' settings (not in use)
    {"CanDelUser", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // administrator: may delete members (not in use)
    {"CanAppPend", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},  // administrator: may approve held messages (not in use)
    {"RcvAdmMail", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},   // administrator: receives mail for the list administrator
    {"NumBounces", DATATYPE_NUMERIC, 3, NP, I, D},            // recent bounces
    {"DateBounce", DATATYPE_DATE, SIZE_DATE, NP, NI, D},      // date of the latest bounce
    {"IsListAdm", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},    // administrator of this list
    {"ConfirmDat", DATATYPE_DATE, SIZE_DATE, NP, NI, D},      // date the member last confirmed
    {"NotifyErr", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},    // administrator: receives error mail
    {"DateHeld", DATATYPE_DATE, SIZE_DATE, NP, I, D},         // date the member was held
    {"WebEnv", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // environment of a web subscription (not in use)
    {"NoRepro", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},     // no copy of the member's own postings
    {"CleanAuto", DATATYPE_LOGICAL, SIZE_YESNO, NP, NI, D},   // never hold this member for bouncing
    {"SubTopics", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // the member's sub-topics
    {"UserID", DATATYPE_CHAR, 20, NP, NI, D},                 // user-defined identifier
    {"Comment", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},         // free comment
    {"Additional", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // the list's further fields
    {"DateUnsub", DATATYPE_DATE, SIZE_DATE, NP, I, D},        // date the member unsubscribed
    {nullptr, 0, 0, 0, 0, 0},
};

// the archive of list postings.
const struct_Table_fields messages_table_fields[] = {
    {"MessageID", DATATYPE_NUMERIC, 16, P, I, U},             // message number
    {"Status", DATATYPE_CHAR, 20, NP, I, D},                  // status of the message
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list the message belongs to
    {"HdrFromSpc", DATATYPE_CHAR, 200, NP, I, D},             // the envelope sender line
    {"HdrFrom", DATATYPE_CHAR, 200, NP, I, D},                // the From: header
    {"HdrTo", DATATYPE_CHAR, 200, NP, NI, D},                 // the To: header
    {"HdrDate", DATATYPE_CHAR, 100, NP, I, D},                // the Date: header
    {"HdrSubject", DATATYPE_CHAR, 200, NP, I, D},             // the Subject: header
    {"HdrAll", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // the complete header
    {"Body", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // the body
    {"Created", DATATYPE_DATE, SIZE_DATE, NP, I, D},          // date of creation
    {"Indexed", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},      // already in the full-text index
    {"NotIndexed", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},   // kept out of the full-text index
    {"ToErase", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},      // to be erased as soon as possible
    {"Digested", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},     // already sent in a digest
    {"FirstLine", DATATYPE_CHAR, 238, NP, I, D},              // first line of the body, for finding duplicate postings
    {"MemberID", DATATYPE_NUMERIC, 24, NP, I, D},             // member who posted it
    {"CreatStamp", DATATYPE_CHAR, 20, NP, I, D},              // date and time stamp of creation
    {"Recips", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // member numbers of the recipients
    {"Title", DATATYPE_CHAR, 70, NP, I, D},                   // title given to the posting apart from the message
    {nullptr, 0, 0, 0, 0, 0},
};

// the outgoing-mail queue.
const struct_Table_fields outmail_table_fields[] = {
    {"MessageID", DATATYPE_NUMERIC, 24, P, I, U},             // message number, made when the row is added
    {"Type", DATATYPE_CHAR, 50, NP, I, D},                    // message type (free text)
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list the message belongs to, where there is one
    {"HdrAll", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // the complete header
    {"Body", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // the body
    {"Status", DATATYPE_CHAR, 20, NP, I, D},                  // new, pending, retry or done
    {"Created", DATATYPE_DATE, SIZE_DATE, NP, I, D},          // date the row was queued
    {"From", DATATYPE_CHAR, 200, NP, I, D},                   // SMTP sender address (a bare address)
    {"SendTry", DATATYPE_NUMERIC, 3, NP, NI, D},              // delivery attempts so far
    {"Finished", DATATYPE_CHAR, 100, NP, NI, D},              // date and time of final delivery or of giving up
    {"E_ToSend", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // recipient addresses still to send to, CR LF separated
    {"E_Success", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // addresses delivered to, CR LF separated
    {"E_Unreach", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // addresses found unreachable, CR LF separated
    {"E_Trans", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},         // addresses that failed temporarily, CR LF separated
    {"ID_ToSend", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // member numbers still to send to, space separated
    {"ID_Success", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // member numbers delivered to, space separated
    {"ID_Unreach", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // member numbers found unreachable, space separated
    {"ID_Trans", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // member numbers that failed temporarily, space separated
    {"RetryTime", DATATYPE_NUMERIC, 24, NP, I, D},            // time of the next attempt
    {"Priority", DATATYPE_NUMERIC, 3, NP, I, D},              // processing priority
    {"Transact", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // transaction log of the row
    {"SendDate", DATATYPE_DATE, SIZE_DATE, NP, I, D},         // date of the latest attempt; blank for a new row
    {"RetryTrans", DATATYPE_NUMERIC, 24, NP, I, D},           // obsolete
    {"RetrySer", DATATYPE_NUMERIC, 24, NP, I, D},             // obsolete
    {"NumRetrTra", DATATYPE_NUMERIC, 3, NP, NI, D},           // obsolete
    {"To", DATATYPE_CHAR, 200, NP, I, D},                     // obsolete (replaced by E_ToSend)
    {"Domain", DATATYPE_CHAR, 100, NP, I, D},                 // obsolete
    {"MemberID", DATATYPE_NUMERIC, 24, NP, NI, D},            // obsolete
    {"E_Serious", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // obsolete
    {"ID_Serious", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // obsolete
    {"NumRetrSer", DATATYPE_NUMERIC, 3, NP, NI, D},           // obsolete
    {nullptr, 0, 0, 0, 0, 0},
};

// administrators.
const struct_Table_fields people_table_fields[] = {
    {"Name", DATATYPE_CHAR, 50, P, I, U},                     // unique name of the person
    {"EmailAddr", DATATYPE_CHAR, 100, NP, I, D},              // e-mail address
    {"TelNum", DATATYPE_CHAR, 50, NP, NI, D},                 // telephone number
    {"FaxNum", DATATYPE_CHAR, 50, NP, NI, D},                 // fax number
    {"PostAddr", DATATYPE_CHAR, 238, NP, NI, D},              // postal address
    {"Language", DATATYPE_CHAR, 238, NP, NI, D},              // languages the person speaks
    {"Comment", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},         // comments
    {"Site", DATATYPE_CHAR, 50, NP, I, D},                    // site the person belongs to
    {"SiteAdmin", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},    // site administrator
    {"ServerAdm", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},    // server administrator
    {"Password", DATATYPE_CHAR, 50, NP, I, D},                // password (administrators)
    {"WhatSites", DATATYPE_CHAR, 238, NP, NI, D},             // sites a site administrator may administer
    {nullptr, 0, 0, 0, 0, 0},
};

// action phrases looked for in incoming mail.
const struct_Table_fields phrases_table_fields[] = {
    {"PhraseID", DATATYPE_NUMERIC, 16, P, I, U},              // phrase number
    {"Phrase", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // the phrases to look for, one per line
    {"Context", DATATYPE_CHAR, 20, NP, I, D},                 // where it applies: all lists or a list name
    {"DocTitle", DATATYPE_CHAR, 200, NP, NI, D},              // document sent or shown when the phrase is seen
    {"AppliesTo", DATATYPE_CHAR, 30, NP, I, D},               // which parts are searched: all, body, subject, from line, subject-body
    {"Site", DATATYPE_CHAR, 50, NP, I, D},                    // site it applies to
    {"PgmBefore", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // program run before the phrase's action
    {"PgmAfter", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // program run after the phrase's action
    {"Notify", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // addresses notified when the phrase is seen
    {"Replace", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},         // text that replaces the matched phrase
    {nullptr, 0, 0, 0, 0, 0},
};

// auto-responder addresses.
const struct_Table_fields respond_table_fields[] = {
    {"RespondID", DATATYPE_NUMERIC, 16, P, I, U},             // auto-responder number
    {"EmailAddr", DATATYPE_CHAR, 50, NP, I, D},               // address that answers automatically
    {"DocTitle", DATATYPE_CHAR, 200, NP, NI, D},              // document sent in answer
    {"Site", DATATYPE_CHAR, 50, NP, I, D},                    // site it applies to ("all" for the whole server)
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list it belongs to (blank: site or server)
    {"PgmBefore", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // program run before the answer
    {"PgmAfter", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // program run after the answer
    {"Notify", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // addresses notified when it answers
    {nullptr, 0, 0, 0, 0, 0},
};

// virtual sites.
const struct_Table_fields sites_table_fields[] = {
    {"Name", DATATYPE_CHAR, 30, P, I, U},                     // name of the site
    {"DomainName", DATATYPE_CHAR, 100, NP, I, D},             // domain name the site answers to
    {"Country", DATATYPE_CHAR, 40, NP, NI, D},                // country of the site
    {"City", DATATYPE_CHAR, 100, NP, NI, D},                  // city of the site
    {"URLOwner", DATATYPE_CHAR, 100, NP, NI, D},              // address of the owner's web site
    {"OwnerGIF", DATATYPE_CHAR, 100, NP, NI, D},              // address of the owner's logo
    {"URLTovel", DATATYPE_CHAR, 100, NP, NI, D},              // address of the server product's home page for the site
    {"MailAddr", DATATYPE_CHAR, 238, NP, NI, D},              // postal address of the site
    {"Desc", DATATYPE_CHAR, 200, NP, NI, D},                  // short description
    {"Comments", DATATYPE_CHAR, 200, NP, NI, D},              // further comments
    {"DefLang", DATATYPE_CHAR, 24, NP, NI, D},                // default language
    {"MainAdmin", DATATYPE_CHAR, 50, NP, NI, D},              // main administrator (a person of the people table)
    {"TechSupp", DATATYPE_CHAR, 50, NP, NI, D},               // technical support contact (a person of the people table)
    {"WWWPort", DATATYPE_NUMERIC, 10, NP, NI, D},             // port of the site's web server
    {"MessageHdr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // text put before every message of the site's lists
    {"MessageFtr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},      // text put after every message of the site's lists
    {"DigestHdr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // text put before every digest of the site's lists
    {"DigestFtr", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},       // text put after every digest of the site's lists
    {"Banned", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},          // addresses banned from every list of the site
    {"Accepted", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},        // addresses accepted on every list of the site (all others banned)
    {nullptr, 0, 0, 0, 0, 0},
};

// sub-topics chosen by members, one row per member and sub-topic.
const struct_Table_fields subtopic_table_fields[] = {
    {"MemberID", DATATYPE_NUMERIC, 24, P, I, U},              // member who chose the sub-topic
    {"SubTopic", DATATYPE_CHAR, 30, NP, I, D},                // name of the sub-topic
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list of the sub-topic
    {nullptr, 0, 0, 0, 0, 0},
};

// topics grouping the lists of a site.
const struct_Table_fields topics_table_fields[] = {
    {"Title", DATATYPE_CHAR, 50, P, I, U},                    // unique title of the topic
    {"Desc", DATATYPE_CHAR, 200, NP, NI, D},                  // short description
    {"DescLong", DATATYPE_CHAR, 200, NP, NI, D},              // long description
    {"Comment", DATATYPE_CHAR, 200, NP, NI, D},               // comment
    {"SponsOrg", DATATYPE_CHAR, 200, NP, NI, D},              // sponsoring organisation
    {"URLTopic", DATATYPE_CHAR, 100, NP, NI, D},              // address of the topic's home page
    {"URLLogo", DATATYPE_CHAR, 200, NP, NI, D},               // address of the topic's logo
    {"Keywords", DATATYPE_CHAR, 200, NP, NI, D},              // keywords
    {"PrimLang", DATATYPE_CHAR, 24, NP, NI, D},               // primary language
    {"SecLang", DATATYPE_CHAR, 24, NP, NI, D},                // secondary language
    {"Admin", DATATYPE_CHAR, 50, NP, NI, D},                  // administrator
    {"URLOrgLogo", DATATYPE_CHAR, 100, NP, NI, D},            // address of the organisation's logo
    {"SiteName", DATATYPE_CHAR, 100, NP, I, D},               // site the topic belongs to
    {"SortOrder", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},    // sort order in the web interface
    {"Hidden", DATATYPE_LOGICAL, SIZE_YESNO, NP, I, D},       // hidden in the web interface
    {nullptr, 0, 0, 0, 0, 0},
};

// the full-text word index of the archive.
const struct_Table_fields words_table_fields[] = {
    {"WordID", DATATYPE_NUMERIC, 24, P, I, U},                // word entry number
    {"Context", DATATYPE_CHAR, 2, NP, I, D},                  // part of the message where the word was used
    {"Word", DATATYPE_CHAR, 30, NP, I, D},                    // the word, in lower case
    {"Uses", DATATYPE_MEMO, SIZE_MEMO, NP, NI, D},            // numbers of the messages that use the word, space separated
    {"List", DATATYPE_CHAR, 60, NP, I, D},                    // list the word is indexed for
    {nullptr, 0, 0, 0, 0, 0},
};

