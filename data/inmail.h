// tovel_InMail: the row class of the inmail table, the inbound mail queue:
// one row per received message and recipient address. Receivers create rows
// ("new"), the incoming-mail thread claims them in Priority order (lower
// first, equal priorities in arrival order) and marks them "working", and the
// end of processing writes "done"; the queue operations move Status only
// forward and never remove a row. MessageID comes from the "inmail" counter
// at each createNew, so one object may create a row per recipient; a create
// needs MessageID, Status and To, raises the new-mail flag, and reports
// failure when the storage refused the row. The two sender columns keep at
// most 200 characters. Transact entries end their lines in CR LF. Claims and
// listings are several storage calls, not one atomic step: only the one
// incoming-mail thread claims. Objects belong to the thread that made them.
#pragma once

#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

// The columns in the class's order (the order updates write them in).
#define TOVEL_INMAIL_PLAIN_COLUMNS_1(X) X(Type) X(List)
#define TOVEL_INMAIL_PLAIN_COLUMNS_2(X)                                                                       \
  X(HdrTo) X(HdrDate) X(HdrSubject) X(HdrAll) X(Body) X(Status) X(To) X(Priority) X(ByEmail) X(Created)      \
  X(Transact) X(PurgeMess) X(MaxRecips) X(RecipType) X(Title) X(LockName) X(LockTime) X(ModerApp)
#define TOVEL_INMAIL_COLUMNS(X) \
  X(MessageID) TOVEL_INMAIL_PLAIN_COLUMNS_1(X) X(HdrFromSpc) X(HdrFrom) TOVEL_INMAIL_PLAIN_COLUMNS_2(X)

class tovel_InMail {
 public:
  enum Column : size_t { TOVEL_INMAIL_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };
  // The longest sender texts kept.
  static constexpr size_t kMaxSenderLength = 200;

  // Every construction in the system passes false (a shared open).
  explicit tovel_InMail(bool exclusive = false);
  // A row for a writer that only creates rows: each createNew opens the
  // table for that row alone, under one hold of the database lock.
  explicit tovel_InMail(row_opening opening);
  ~tovel_InMail() = default;
  tovel_InMail(const tovel_InMail&) = delete;
  // Copies every column through getAll and setAll (all marked changed); the
  // object keeps its MessageID when the other's is empty.
  tovel_InMail& operator=(const tovel_InMail& other);

  tovel_result open(bool exclusive) { return row_.open(exclusive); }
  tovel_result close() { return row_.close(); }
  // Makes the table's files anew (the command dbinmailcreate).
  static tovel_result CreateInMailTable();

  // Unpadded with UnpadNumber.
  tovel_result setMessageID(const std::string& value);
  const std::string& getMessageID() const { return row_.value(kMessageID); }
  // Both keep the first 200 characters.
  tovel_result setHdrFromSpc(const std::string& value);
  const std::string& getHdrFromSpc() const { return row_.value(kHdrFromSpc); }
  tovel_result setHdrFrom(const std::string& value);
  const std::string& getHdrFrom() const { return row_.value(kHdrFrom); }
  TOVEL_INMAIL_PLAIN_COLUMNS_1(TOVEL_COLUMN_ACCESSORS)
  TOVEL_INMAIL_PLAIN_COLUMNS_2(TOVEL_COLUMN_ACCESSORS)

  // Every non-empty column; the map is not emptied first.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // Every column from the map (absent: empty), MessageID only when given.
  tovel_result setAll(const tovel_StringMap& Fields);
  // MessageID, Status and To given.
  tovel_result VerifyFields() const;

  // On an incoming row's road (data/road.h) the key is the one recorded for
  // this output, and a row already there under it is not written again.
  tovel_result createNew();
  // Every row created so far is on the disk (shared with concurrent callers,
  // outside the database lock); failure when the files could not be synced.
  static tovel_result SyncToDisk();
  tovel_result retrieveFromMessageID();
  // Writes the changed columns; success empties the changed set, failure keeps it.
  tovel_result updateDatabase();
  tovel_result deleteFromMessageID();
  tovel_result IsThisMailDeleted();
  // Commits the fields staged on the table handle to the row of MessageID.
  tovel_result CommitSetNamedFields();

  // Body handed over without a copy (marked changed), reserved, or edited in
  // place (not marked).
  void swapBody(std::string& text);
  void ReserveBody(size_t n);
  std::string& getBodyReference();

  tovel_result appendTransact(const std::string& text);
  // Writes Transact alone into the row of MessageID (the object stands on
  // no row afterwards); failure when there is no such row or it was refused.
  tovel_result storeTransact(const std::string& text);

  // Claims up to max "new" rows in Priority order and marks them "working";
  // a row whose mark the storage refused is left out of ids, still "new",
  // and the answer is failure.
  tovel_result getNextToProcess(uint32_t max, tovel_StringList& ids);
  // At most max rows with the object's Status, in Priority order.
  tovel_result getSomeWithStatus(uint32_t max, tovel_StringList& ids);
  // Gives each listed row that exists the status; failure when the storage
  // refused one of them, whose id then goes to refused when given.
  tovel_result changeStatusOnMany(const tovel_StringList& ids, const std::string& status,
                                  tovel_StringList* refused = nullptr);
  tovel_result getAllWithStatus(tovel_StringList& ids);
  tovel_result getAllWithType(tovel_StringList& ids);
  tovel_result getAllWithList(tovel_StringList& ids);
  tovel_result getAllIDs(tovel_StringList& ids);
  // id -> "f[HdrFrom]f d[Created]d a[Status]a t[HdrTo]t s[HdrSubject]s l[List]l".
  tovel_result getDescripts(const tovel_StringList& ids, tovel_StringMap& out);
  // Command mail to a server command address whose Subject, or the first 500
  // characters of whose Body, holds "login".
  bool IsAdminCommandMessage() const;

 private:
  tovel_Row row_;
};
