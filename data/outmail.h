// tovel_OutMail: the row class of the outmail table, the outgoing-mail queue:
// one row per message with its whole recipient bookkeeping (23 of the table's
// 31 columns). Creators fill an object and call createNew, which draws
// MessageID from the "outmail" counter, stamps Created, sets Status "new",
// logs the assignment in Transact and moves a lone To into E_ToSend; a row the
// storage refuses is a failed create. The destructor of an object that wrote
// a row raises the outgoing-mail flag, the only way a new row wakes the queue.
// The queue takes "new" rows by Priority and, while its batch has room, the
// "retry" rows whose RetryTime has come, by Priority; markOneAsPending claims
// one for a send job. SetNextStatusAndRetryTime decides, from the recipients
// left, a change recorded by an administrator, the retry schedule and the exit
// flag, whether the row is "done" or waits for a retry. Transact entries end
// in LF (the storage stores memo line ends as CR LF). OutMailSendInMemory is
// the thread that sends one server message held in memory and queues it only
// when it cannot be sent now. Objects belong to the thread that made them.
#pragma once

#include <cstdint>
#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_OUTMAIL_COLUMNS(X)                                                                                \
  X(MessageID) X(Type) X(List) X(HdrAll) X(Body) X(Status) X(Created) X(From) X(To) X(SendDate) X(SendTry)       \
  X(Finished) X(E_ToSend) X(E_Success) X(E_Unreach) X(E_Trans) X(ID_ToSend) X(ID_Success) X(ID_Unreach) X(ID_Trans) \
  X(RetryTime) X(Transact) X(Priority)

class tovel_OutMail {
 public:
  enum Column : size_t { TOVEL_OUTMAIL_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  // Every construction in the system passes false (a shared open).
  explicit tovel_OutMail(bool exclusive = false);
  // Closes the table; raises the outgoing-mail flag when this object created a row.
  ~tovel_OutMail();
  tovel_OutMail(const tovel_OutMail&) = delete;
  tovel_OutMail& operator=(const tovel_OutMail&) = delete;

  tovel_result open(bool exclusive) { return row_.open(exclusive); }
  tovel_result close() { return row_.close(); }
  // Makes the table's files anew (the command dboutmailcreate).
  static tovel_result CreateOutMailTable();
  // Every row written so far is on the disk (shared with concurrent callers,
  // outside the database lock); failure when the files could not be synced.
  static tovel_result SyncToDisk();

  TOVEL_OUTMAIL_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // Every held column from the map (absent: empty), MessageID only when given.
  tovel_result setAll(const tovel_StringMap& Fields);
  // Every non-empty held column; the map is not emptied first.
  tovel_result getAll(tovel_StringMap& Fields) const;
  void swapBody(std::string& text);
  tovel_result appendTransact(const std::string& text);

  // MessageID, Type, HdrAll, Created, Status and a recipient, in that order;
  // a lone To moves into E_ToSend.
  tovel_result VerifyFields();
  // On an incoming row's road (data/road.h) the key is the one recorded for
  // this output, and a row already there under it is not written again.
  tovel_result createNew();
  tovel_result retrieveFromMessageID();
  // Writes the changed columns; success empties the changed set.
  tovel_result updateDatabase();
  tovel_result deleteFromMessageID();
  tovel_result CommitSetNamedFields();

  // The next rows to send (ids expected empty): "new" rows by Priority, then
  // due "retry" rows by Priority while fewer than max were found. Failure
  // when there is neither.
  tovel_result getNextToSend(uint32_t max, tovel_StringList& ids);
  // "new" server messages to one recipient (Priority above 3, Type other
  // than "list", one address or one member id), by Priority, at most max,
  // looked for among the first rows of such Priority; failure when none.
  tovel_result getNextServerMessagesToSend(uint32_t max, tovel_StringList& ids);
  // The row of MessageID becomes "pending" for a send job.
  tovel_result markOneAsPending();
  // Every "pending" row back to "new" (queue start); always success.
  tovel_result unPendify();
  // Every "transient" row to "new" (database upgrade); always success.
  tovel_result unTransient();

  tovel_result getAllIDs(tovel_StringList& ids);
  tovel_result fetchAllMessageIDs(tovel_StringList& ids);
  // By MessageID, for the columns held on the object.
  tovel_result getAllFromStatus(tovel_StringList& ids);
  tovel_result getAllFromList(tovel_StringList& ids);
  tovel_result getAllFromType(tovel_StringList& ids);
  tovel_result getAllFromListType(tovel_StringList& ids);
  tovel_result getAllFromStatusType(tovel_StringList& ids);
  tovel_result getAllFromStatusTypeList(tovel_StringList& ids);
  // id -> "l[List]l y[Type]y d[Created]d a[Status]a t[to]t s[subject]s r[SendTry]r",
  // to and subject read case-blind from HdrAll.
  tovel_result getDescripts(const tovel_StringList& ids, tovel_StringMap& out);

  // The delivery outcome; changes the object only, the caller writes it.
  tovel_result SetNextStatusAndRetryTime(std::string& retryText);
  // The owners' delivery notice appended to text.
  tovel_result BuildTransactNotificationForListOwners(bool detailed, const tovel_StringMap& details,
                                                      std::string& text);
  // The progress report mailed to each address of the comma-separated list
  // that is not itself among the details' recipients (lower case compared).
  tovel_result SendTransactNotificationToServerAdmin(const std::string& recipients, const tovel_StringMap& details);

 private:
  // Sets Status "new" and SendDate on each row of the held Status, with the
  // Transact entry when one is given.
  void renew_rows_with_status(const std::string& status, const char* entry);

  tovel_Row row_;
  bool created_row_ = false;
};

// The thread "Send a single email message in memory": sends the message of a
// tovel_OutMail made with new (which the thread owns and deletes), and stores
// it as an outmail row when mail is off, at shutdown, or when some recipient
// failed for the time being and it is not "try-one-time". Returns 0.
void* OutMailSendInMemory(void* arg);
