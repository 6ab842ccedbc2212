// tovel_Moderate: the row class of the moderation queue ("moderate", keyed by
// a MessageID drawn from its counter): list postings held for a moderator.
// Approving one queues it again as a pre-approved inmail row, and only once
// that row exists does the approval lower the poster's count of postings to
// approve and delete the held row (or, with a ReSubmit of N days, keep it
// with its next approval time); a failed queuing changes nothing and fails.
// Every table operation runs under ModerateTableLock, which is taken before
// any storage lock and never while one is held, so approvals, rejections,
// timed-approval queries and newly held postings never interleave. Setters,
// getters and setAll take no lock: an object belongs to one thread.
#pragma once

#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_MODERATE_SETTINGS(X)                                                                          \
  X(Type) X(List) X(HdrFromSpc) X(HdrFrom) X(HdrTo) X(HdrDate) X(HdrSubject) X(HdrAll) X(Body) X(Status) X(To) \
  X(AutoApDate) X(MemberID) X(ReSubmit) X(ModHdrDate) X(PurgeMess) X(MaxRecips) X(RecipType) X(Title)        \
  X(Transact)

#define TOVEL_MODERATE_COLUMNS(X) X(MessageID) TOVEL_MODERATE_SETTINGS(X)

class tovel_Moderate {
 public:
  enum Column : size_t { TOVEL_MODERATE_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  explicit tovel_Moderate(bool exclusive = false);
  ~tovel_Moderate() = default;
  tovel_Moderate(const tovel_Moderate&) = delete;
  tovel_Moderate& operator=(const tovel_Moderate&) = delete;

  // Both always succeed; a failed storage step writes its assertion line.
  tovel_result open(bool exclusive);
  tovel_result close();
  // The files of the table, made anew ("dbmoderatecreate").
  static tovel_result CreateModerateTable();

  // Stores the id without leading zeros.
  tovel_result setMessageID(const std::string& value);
  const std::string& getMessageID() const { return row_.value(kMessageID); }
  TOVEL_MODERATE_SETTINGS(TOVEL_COLUMN_ACCESSORS)
  // Appends one entry: stamp, CR LF, "- ", the text, CR LF, CR LF.
  tovel_result appendTransact(const std::string& text);

  tovel_result setAll(const tovel_StringMap& Fields);
  tovel_result getAll(tovel_StringMap& Fields);
  // MessageID, Type, Body, Status and To given.
  tovel_result VerifyFields() const;

  // On an incoming row's road (data/road.h) the key is the one recorded for
  // this output, and a row already there under it is not written again.
  tovel_result createNew();
  tovel_result retrieveFromMessageID();
  tovel_result updateDatabase();
  tovel_result deleteFromMessageID();

  // See the file comment; fails without a MessageID, when the posting could
  // not be queued, or when a change after the queuing could not be written.
  tovel_result approveMessage(const std::string& approver);
  tovel_result rejectMessage();
  // "new" rows whose AutoApDate lies before five minutes from now.
  tovel_result findModeratedMessagesToApproveNow(tovel_StringList& ids);
  tovel_result getAllWithList(tovel_StringList& ids);
  // MessageID -> first 40 characters of the subject + " - " + of the sender.
  tovel_result getAllWithListText(tovel_StringMap& out);

 private:
  tovel_Row row_;
};

// The approver text of the scheduled automatic approval.
inline constexpr const char* kAutomaticApprover = "automatic timed approval";
