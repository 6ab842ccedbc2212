// tovel_Lists: the row class of the lists table, one row per mailing list,
// keyed by Name, which is stored and compared in lower case. It carries 108
// columns in the order below (the table's DispName is never read or written
// here). Lookups by name go through the process-wide list-settings cache
// (name -> the list's non-empty columns, with hit and miss counters); an entry
// is made when a list is read from the table or created and dropped when an
// update starts on it or a delete has removed it, so the cache never answers
// with settings the table no longer holds. createNew stamps CreatStamp
// ("YYYY.MM.DD HH:MM:SS"), which no update rewrites, and refuses a name a live
// row already has; an update refuses to rename a list onto such a name. An update after a cache hit (or with no load at all)
// positions the handle by name first; after a failed retrieve it is refused.
// An object that created, changed or deleted a list rebuilds the server
// cache's list dependencies once, when it is destroyed, on that thread and
// without the cache's lock. The enumerations move the handle, so an update
// after one positions itself again. Objects belong to the thread that made them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

// Every column but Name, in the class's order.
#define TOVEL_LIST_SETTINGS(X)                                                                                   \
  X(Topic) X(DescShort) X(DescLong) X(Comments) X(PrimLang) X(SecLang) X(Admin) X(SponsOrg) X(URLList) X(URLLogo) \
  X(Keywords) X(ActSuspect) X(ActBouncng) X(MessageHdr) X(MessageFtr) X(SMTPHdrs) X(ArchivKeep) X(RelPending)     \
  X(MaxMessNum) X(MaxMessSiz) X(ConfInterv) X(BouncngNum) X(BouncngTim) X(PrsrvXTags) X(SndActMess)              \
  X(VisibGlobl) X(Security) X(SubPasswd) X(ListSubj) X(NoConfirm) X(AdminSend) X(Moderated) X(ApproveNum)        \
  X(ReplyTo) X(From) X(SMTPFrom) X(Visitors) X(AllowInfo) X(Hello) X(Goodbye) X(CleanAuto) X(CleanDays)          \
  X(HdrRemove) X(NoArchive) X(NoSearch) X(AnyonePost) X(PrivDays) X(ConfDays) X(AllowCross) X(SortOrder)         \
  X(ConfNotify) X(ConfDate) X(ArchivDays) X(ArchivNum) X(ArchivSize) X(ModRejects) X(PrivApprov) X(Banned)       \
  X(PgmBefore) X(PgmAfter) X(To) X(NoEmail) X(NoNNTP) X(CleanDoc) X(SubTopics) X(DelSubTop) X(CreatStamp)        \
  X(AllowDupe) X(DigestHdr) X(DigestFtr) X(CrossClean) X(ExpireDays) X(CleanNotif) X(SimpleSub) X(NameReqd)      \
  X(Additional) X(NoEmailSub) X(PasswdReqd) X(ConfUnsub) X(ReviewPerm) X(Hidden) X(NoListHdr) X(ErrReset)        \
  X(ErrHold) X(Anonymous) X(MaxPerUser) X(MaxQuoting) X(Transact) X(RelHour) X(PostPass) X(ModHdrDate)           \
  X(Comment) X(NoMidRewr) X(BlnkSubjOk) X(MaxMembers) X(Disabled) X(Child) X(PgmUnsub1) X(PgmUnsub2) X(PgmSub1)  \
  X(PgmSub2) X(CleanUnsub) X(SubNotDays) X(MessRecips) X(Accepted) X(ConfirmDoc) X(NoBodyOk)

#define TOVEL_LIST_COLUMNS(X) X(Name) TOVEL_LIST_SETTINGS(X)

// Topic title -> list name, one pair per list.
using tovel_TopicListMap = std::multimap<std::string, std::string>;
using tovel_ListLimitMap = std::map<std::string, uint32_t>;

class tovel_Lists {
 public:
  enum Column : size_t { TOVEL_LIST_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  tovel_Lists();
  ~tovel_Lists();
  tovel_Lists(const tovel_Lists&) = delete;
  tovel_Lists& operator=(const tovel_Lists&) = delete;

  // Both always succeed; a failed storage step writes its assertion line.
  tovel_result open();
  tovel_result close();

  // Lowers A-Z; every other byte is kept.
  tovel_result setName(const std::string& value);
  const std::string& getName() const { return row_.value(kName); }
  TOVEL_LIST_SETTINGS(TOVEL_COLUMN_ACCESSORS)

  // Name only from a non-empty entry, every other column always (absent: empty).
  tovel_result setAll(const tovel_StringMap& Fields);
  // Every non-empty column; the map is not emptied first.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // Empties the columns; the object stands on no row. Marks and the pending
  // refresh stay.
  tovel_result clear();
  // Name and Topic given, and a Name that keeps kNameRule; a refusal is told
  // only through the debug trace.
  tovel_result VerifyFields() const;
  // What a list name must be: mail reaches a list at addresses whose local
  // part is the name ("name@", "owner-name@", "name-request@", ...), so it
  // is an unquoted local part that the Name column holds whole.
  static const char kNameRule[];
  static bool NameKeepsRule(const std::string& name);

  tovel_result createNew();
  tovel_result retrieveFromName();
  tovel_result deleteFromName();
  tovel_result updateDatabase();
  tovel_result PositionDatabaseCursorToListName();

  // The list-settings cache's report (four lines, the speed-up only once
  // there was a miss).
  static std::string getStats();

  // Enumerations. Names as stored; sorted means in Name order.
  tovel_result getAllLists(tovel_StringList& Lists);
  tovel_result getAllSite(const std::string& SiteName, tovel_StringList& Lists);
  // Whether getAllSite would find a list of this Topic, and so whether the
  // server cache, which is built from it, answers for the list: only under a
  // topic row of that Title whose SiteName names a site row, both compared
  // without regard to letter case as the scans compare them.
  enum class TopicStanding { served, no_topic, no_site };
  static TopicStanding StandingOfTopic(const std::string& Topic);
  tovel_result getAllTopic(bool All, tovel_StringList& Lists);
  tovel_result getAllTopicLogo(bool All, tovel_StringMap& NamesAndLogos);
  tovel_result getAllListsAndTopic(bool All, const std::string& SiteName, tovel_TopicListMap& TopicsAndLists);
  tovel_result getAllListsForNNTP(tovel_StringList& Lists);
  tovel_result getAllListsSinceCreatedForNNTP(const std::string& Stamp, tovel_StringList& Lists);
  tovel_result getAllListnameTransact(tovel_StringMap& NamesAndTransact);
  tovel_result getAllMaxUsersPerList(tovel_ListLimitMap& NamesAndLimits);
  // The list's member rows of type "normal" (Name set); failure when the
  // count cannot be made.
  tovel_result CountAllNormalUsers(uint32_t& count);
  // Marks each list's archived postings beyond its ArchivDays and ArchivNum
  // for erasing, stopping between lists at shutdown, and wakes the indexer
  // when there were lists. Always success.
  tovel_result purgeListArchivesForAllLists();

  // Forgets every cache entry and both counters, for a process that starts
  // over on another database (the tests).
  static void EmptyCacheForNewDatabase();
  // What a destroyed object that changed lists refreshes
  // (Cache->refreshListDependencies); tests count the calls here.
  static tovel_result (*RefreshAfterChange)();
  // Called between the table read of a lookup and its cache save; tests make
  // another thread's write happen there.
  static void (*BetweenReadAndSave)();

 private:
  tovel_result CachedListNameLookup(const std::string& ListName, uint64_t& changes_at_miss);
  void CachedListNameSave(uint64_t changes_before);
  static void CachedListNameErase(const std::string& ListName);
  // Erases the names an update touches: the object's and the one it was loaded under.
  void erase_names_of_update();
  // The update's write: refused when it would rename the list onto the name
  // of another live list.
  tovel_result write_row();
  // The names of the lists of one topic, sorted, visible ones only unless `all`.
  tovel_result names_of_topic(const std::string& topic, bool all, tovel_StringList& names);

  tovel_Row row_;
  // The Name as last loaded or created: a rename drops that entry too.
  std::string loaded_name_;
  // The last retrieve failed: the object holds another list's columns, so an
  // update is refused until a load or create succeeds.
  bool retrieve_failed_ = false;
};
