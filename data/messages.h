// tovel_Messages: the archive of list postings ("messages", keyed by a
// MessageID drawn from the table's counter) and its full-text word index
// ("words": one row per word, context "H" header or "B" body, and list, whose
// Uses holds the MessageIDs of the postings with that word). Postings are
// removed in two steps: a caller marks a row ToErase and raises the
// new-message flag; the indexer (Indexer / DoIndexer) takes a marked row's
// words out of the index and deletes it, then indexes every row neither
// indexed nor kept out of the index. Indexing and searching split text with
// one word function (ExtractUniqueWordsFromString: lower case, digits
// dropped), keeping words of 2 to 29 characters.
// createNew always draws the MessageID, keeps a given Created and stamps
// CreatStamp, which no update rewrites; an update writes only into the row the
// object's last retrieve or create loaded. A marked row stays visible to every
// query until the indexer deletes it. Objects belong to one thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "data/row.h"
#include "data/row_accessors.h"
#include "foundation/maphelpers.h"

#define TOVEL_MESSAGE_COLUMNS(X)                                                                               \
  X(MessageID) X(Status) X(List) X(HdrFromSpc) X(HdrFrom) X(HdrDate) X(HdrSubject) X(HdrAll) X(Body) X(HdrTo) \
  X(Created) X(Indexed) X(Digested) X(FirstLine) X(NotIndexed) X(MemberID) X(ToErase) X(CreatStamp)          \
  X(Recips) X(Title)

class tovel_Messages {
 public:
  enum Column : size_t { TOVEL_MESSAGE_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  // Opens both tables; failed steps write their assertion lines.
  tovel_Messages();
  ~tovel_Messages() = default;
  tovel_Messages(const tovel_Messages&) = delete;
  tovel_Messages& operator=(const tovel_Messages&) = delete;

  TOVEL_MESSAGE_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // MessageID only from a non-empty entry, every other column always.
  tovel_result setAll(const tovel_StringMap& Fields);
  // Every non-empty column; the map is not emptied first.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // Empties the columns; the changed set stays, the object stands on no row.
  tovel_result clear();
  // MessageID, Created, List and HdrAll given.
  tovel_result VerifyFields() const;

  // On an incoming row's road (data/road.h) the key is the one recorded for
  // this output, and a row already there under it is not written again.
  tovel_result createNew();
  tovel_result retrieveFromMessageID();
  tovel_result updateDatabase();
  tovel_result deleteCurrentRow();

  // Marking for erasure; each raises the new-message flag when it marked.
  tovel_result ToEraseFromMessageID();
  // The list's unmarked rows created before the date ("CCYYMMDD"). Always success.
  tovel_result EraseForListAfterDate(const std::string& list, const std::string& date);
  // All but the newest `count` unmarked rows of the list. Always success.
  tovel_result EraseForListAfterCount(const std::string& list, uint32_t count);

  // The indexer's next row: a marked one; one neither indexed nor excluded.
  tovel_result retrieveNextToErase();
  tovel_result retrieveNextNotIndexed();

  // Reports rows sharing a MessageID on the console and in the program
  // directory's "tovel.log"; with `fix` gives each later one a new id.
  // tovel_yes when a duplicate was found.
  tovel_result CheckAllMessagesForDupeMessageId(bool fix);

  // The word index (the object's MessageID, List, HdrAll and Body).
  tovel_result saveWordIndex();
  tovel_result removeWordIndex();
  tovel_result addWordsToIndex(const tovel_StringList& words, const std::string& context);
  tovel_result removeWordsFromIndex(const tovel_StringList& words, const std::string& context);
  // Scores the postings of the object's List (see the word index source);
  // equal scores in descending numeric MessageID order; at most MaxResults.
  tovel_result searchTextForMessages(const std::set<std::string>& words, uint32_t MaxResults,
                                     const bool& SearchHeader, const bool& SearchBody, const bool& MatchAny,
                                     mmapSearchResults& results);

  // Queries; key values from the object's columns.
  tovel_result getAllFromList(tovel_StringList& ids);
  tovel_result getAllFromStatus(tovel_StringList& ids);
  tovel_result getAllFromListNotDigested(tovel_StringList& ids);
  tovel_result getAllMessagesForListSinceCreate(const std::string& stamp, tovel_StringList& ids);
  tovel_result getAllMessagesForListSinceAndUpToCreate(const std::string& from, const std::string& to,
                                                       tovel_StringList& ids);
  tovel_result fetchIDsBetweenTwoIDsOneList(const std::string& from, const std::string& to,
                                            tovel_StringList& ids);
  // The named columns of the same postings, in the same order, each row
  // handed to `each` while the archive is held (in-memory work only, the
  // values viewed in place until `each` returns): what a reader of many
  // postings needs without loading or copying each whole row.
  tovel_result visitColumnsBetweenTwoIDsOneList(const std::string& from, const std::string& to,
                                                const tovel_StringList& columns, const tovel_RowVisitor& each);
  tovel_result retrieveFromFirstLine(tovel_StringList& ids);
  tovel_result getDatesFromList(std::string& first, std::string& last);
  tovel_result getFirstLastMessageIDFromList(std::string& first, std::string& last);
  tovel_result getCountFirstLastMessageIDFromList(uint32_t& count, std::string& first, std::string& last);
  tovel_result determineMessageCountForCreated(uint32_t& count);
  tovel_result determineMessageCountForCreatedPerHdrFrom(uint32_t& count);
  // The list's lowest MessageID above the object's, or its highest below.
  tovel_result getNextID();
  tovel_result getPreviousID();
  tovel_result findByDate();
  tovel_result getRelativeFromList(const uint32_t& skip, const uint32_t& count, const bool& fromEnd,
                                   tovel_StringList& ids, bool& atEnd);
  tovel_result getRelativeFromListText(const uint32_t& skip, const uint32_t& count, const bool& fromEnd,
                                       tovel_StringMap& out, bool& atEnd);
  tovel_result getSomeFromListText(const uint32_t& count, const uint32_t& skip, const bool& fromEnd,
                                   tovel_StringMap& out, bool& atEnd);
  tovel_result getDescripts(const tovel_StringList& ids, tovel_StringMap& out);
  // The header block for news readers; empty without MessageID or HdrAll.
  std::string getNNTPHdrAll() const;
  // A text that changes with every change of the archive: what was read
  // under one stamp still holds while the archive shows the same stamp.
  tovel_result getChangeStamp(std::string& stamp);

 private:
  // Marks the row of that id ToErase "T"; the object's MessageID becomes it.
  bool mark_to_erase(const std::string& id);
  // The list's count, lowest and highest id, kept while the archive is
  // unchanged.
  tovel_result kept_group_numbers(uint32_t& count, std::string& first, std::string& last);
  // Loads the row a find found into the columns.
  tovel_result load_found(tovel_result found, const tovel_StringMap& row);
  // The text windows: MessageID -> "s[...]s a[...]a d[...]d".
  tovel_result text_window(const std::string& id_comparitor, const uint32_t& skip, const uint32_t& count,
                           const bool& fromEnd, tovel_StringMap& out, bool& atEnd);

  tovel_Row row_;
  tovel_Row words_;
};

// The indexer thread's entry (argument unused) and its work loop.
void* Indexer(void* unused);
tovel_result DoIndexer();
// DoIndexer's loop at the calling thread's own priority, never lowered: for
// one that waits for the index (a fixture that seeds an archive), which the
// lowest priority would leave waiting behind every other thread of a busy
// machine.
tovel_result IndexArchiveHere();
// The scheduler's start of the indexer: when the command line lets it run,
// the new-message flag is raised and no indexer runs, raises the
// indexer-running flag and starts "Full text indexer". True when it started one.
bool StartIndexerIfNeeded();
