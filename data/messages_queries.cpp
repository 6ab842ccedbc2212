// The read operations of the archive: ids by list, status, date, id range and
// digest state; bounds and counts; stepping, windows and descriptions for the
// web interface and news readers. Marked rows are seen until the indexer
// deletes them; deleted rows never are.
#include <map>
#include <mutex>

#include "data/messages.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "foundation/mail_header.h"

namespace {

// NEWNEWS asks for at most this many postings at once.
constexpr uint32_t kMostNewPostings = 10000;

const str_constants_messages& M = str.messages;

// Reports an empty value but returns nothing to test, so a query using it has no early return of
// its own. Methods that must refuse an empty key check it themselves and return tovel_failure.
void assert_given(const std::string& value, const char* condition, const char* file, int line) {
  if (value.empty()) tovel_assertion_failed(condition, file, line);
}
// A macro, so that the file and line reported are those of the query. The name has to be a string
// literal, since it is joined to the text after it: "List" gives "List.size() > 0".
#define ASSERT_GIVEN(value, name) assert_given((value), name ".size() > 0", __FILE__, __LINE__)

// Works on its own copy, so the caller's subject keeps its line breaks. Just the newline is
// replaced; a carriage return or tab before or after it stays.
std::string one_line(std::string subject) {
  for (char& c : subject)
    if (c == '\n') c = ' ';
  return subject;
}

// Subject "Hello", sender "X" and date "20240301" give "s[Hello]s a[X]a d[20240301]d". The sender
// and date go in unchanged; only the subject is made one line.
std::string short_description(const std::string& subject, const std::string& from, const std::string& created) {
  return "s[" + one_line(subject) + "]s a[" + from + "]a d[" + created + "]d";
}

}  // namespace

// An object without a List is refused before the table is read, and ids is then left as the caller
// passed it.
tovel_result tovel_Messages::getAllFromList(tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all Message entries for List: " + InQuotes(getList()));
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), M.List, getList(), M.MessageID, M.MessageID, ids);
}

tovel_result tovel_Messages::getAllFromStatus(tovel_StringList& ids) {
  ASSERT_GIVEN(getStatus(), "Status");
  TOVEL_TRACE("Finding all Message entries for Status: " + InQuotes(getStatus()));
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), M.Status, getStatus(), M.MessageID, M.MessageID,
                                                 ids);
}

// The ids are emptied before the query, so the caller does not find results of an earlier call
// among them.
tovel_result tovel_Messages::getAllFromListNotDigested(tovel_StringList& ids) {
  ASSERT_GIVEN(getList(), "List");
  ids.clear();
  TOVEL_TRACE("Finding all undigested Message entries for List: " + InQuotes(getList()));
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.List, getList(), M.Digested, Db_Boolean_False,
                                                 "", M.MessageID, ids);
}

tovel_result tovel_Messages::getAllMessagesForListSinceCreate(const std::string& stamp, tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  return row_.scan().fetchSomeWithTwoKey(row_.fields(), kMostNewPostings, M.List, "=", getList(), M.CreatStamp,
                                         ">", stamp, M.MessageID, M.MessageID, ids);
}

// Both ends belong to the range and are compared with Created, the date, so equal values for from
// and to ask for the postings of that one day.
tovel_result tovel_Messages::getAllMessagesForListSinceAndUpToCreate(const std::string& from, const std::string& to,
                                                                     tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  row_.scan().fetchAllTwoComparisonWithOneConstraint(row_.fields(), M.List, getList(), M.Created, ">=", from,
                                                     M.Created, "<=", to, M.MessageID, ids);
  // An empty range is an answer, not a failure.
  return tovel_success;
}

// Both ends are included, so 5 to 9 can give up to five ids, fewer where numbers were deleted or
// belong to other lists. Success says nothing about matches; the caller looks at ids for that.
tovel_result tovel_Messages::fetchIDsBetweenTwoIDsOneList(const std::string& from, const std::string& to,
                                                          tovel_StringList& ids) {
  if (getList().empty()) return tovel_failure;
  row_.scan().fetchAllTwoComparisonWithOneConstraint(row_.fields(), M.List, getList(), M.MessageID, ">=", from,
                                                     M.MessageID, "<=", to, M.MessageID, ids);
  return tovel_success;
}

tovel_result tovel_Messages::visitColumnsBetweenTwoIDsOneList(const std::string& from, const std::string& to,
                                                              const tovel_StringList& columns,
                                                              const tovel_RowVisitor& each) {
  if (getList().empty()) return tovel_failure;
  // A range holding fewer numbers than the list has postings (the last
  // articles of a big group) is read along the numbers, not along the list.
  bool narrow = false;
  // A text of 18 digits fits in 64 bits, so the conversions below cannot overflow and throw. With
  // an open or unreadable end the range is read along the list.
  if (!from.empty() && !to.empty() && isULong(from) && isULong(to) && from.size() <= 18 && to.size() <= 18) {
    const uint64_t low = std::stoull(from), high = std::stoull(to);
    uint32_t count = 0;
    std::string first, last;
    // Testing high < low first also keeps the unsigned subtraction from wrapping. The difference
    // is one less than the numbers in the range: with 500 postings, 1001 to 1500 gives 499 and is
    // narrow, 1001 to 1501 gives 500 and is not.
    narrow = high < low || (kept_group_numbers(count, first, last) == tovel_success &&
                            high - low < uint64_t(count));
  }
  row_.scan().visitColumnsInRangeWithOneConstraint(row_.fields(), M.List, getList(), M.MessageID, from, to, columns,
                                                   each, narrow);
  return tovel_success;
}

// Both columns have to match, so the same first line from another sender is not returned. If
// either is empty the call fails without a query.
tovel_result tovel_Messages::retrieveFromFirstLine(tovel_StringList& ids) {
  if (getFirstLine().empty() || getHdrFrom().empty()) return tovel_failure;
  TOVEL_TRACE("Finding all tovel_Messages entries for FirstLine: " + InQuotes(getFirstLine()));
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), M.FirstLine, getFirstLine(), M.HdrFrom,
                                                 getHdrFrom(), M.MessageID, M.MessageID, ids);
}

// Created is both the value fetched and the sort column, so the answer is the earliest and latest
// date, which need not be those of the lowest and highest MessageID.
tovel_result tovel_Messages::getDatesFromList(std::string& first, std::string& last) {
  ASSERT_GIVEN(getList(), "List");
  TOVEL_TRACE("Determine start and end date of messages for list: " + InQuotes(getList()));
  return row_.scan().determineStartEndWithOneKey(row_.fields(), M.List, getList(), M.Created, M.Created, first,
                                                 last);
}

// Asks the table on each call; the variant that also gives the count can answer from the kept
// numbers instead.
tovel_result tovel_Messages::getFirstLastMessageIDFromList(std::string& first, std::string& last) {
  ASSERT_GIVEN(getList(), "List");
  TOVEL_TRACE("Determine start and end message id for list: " + InQuotes(getList()));
  return row_.scan().determineStartEndWithOneKey(row_.fields(), M.List, getList(), M.MessageID, M.MessageID,
                                                 first, last);
}

namespace {

// What the count walk last gave for each list, kept while the archive is
// unchanged: news readers ask for a group's numbers far more often than the
// archive changes, and the walk costs a read of every one of its rows.
struct group_numbers {
  // The result is kept along with the numbers, so a walk that failed is also answered from memory
  // until the archive changes.
  tovel_result result = tovel_failure;
  uint32_t count = 0;
  std::string first, last;
};

// One stamp covers all the entries, so stamp and map are read and changed together under the
// mutex. A change to any one list makes the entries of all of them stale.
struct counted_groups {
  std::mutex mutex;
  std::string stamp;  // the archive's change stamp the entries hold for
  std::map<std::string, group_numbers> lists;
};

// One store for the whole process, built on the first call. A tovel_Messages belongs to one
// thread, but objects in different threads share this, hence the mutex.
counted_groups& kept_counts() {
  static counted_groups kept;
  return kept;
}

}  // namespace

tovel_result tovel_Messages::getCountFirstLastMessageIDFromList(uint32_t& count, std::string& first,
                                                                std::string& last) {
  ASSERT_GIVEN(getList(), "List");
  TOVEL_TRACE("Determine count, start and end message id for list: " + InQuotes(getList()));
  return kept_group_numbers(count, first, last);
}

tovel_result tovel_Messages::getChangeStamp(std::string& stamp) { return row_.scan().GetChangeStamp(stamp); }

// Answers from the kept entry when the archive's stamp matches, otherwise walks the table and
// keeps the outcome. Two calls for one list with no change between them cost one walk; a posting
// to another list changes the stamp, and the next call walks again. The mutex is not held during
// the walk, so two threads may both walk the same list, which costs time but not correctness.
tovel_result tovel_Messages::kept_group_numbers(uint32_t& count, std::string& first, std::string& last) {
  tovel_Table& table = row_.scan();
  counted_groups& kept = kept_counts();
  // Taken before the walk: a change during the walk leaves a stamp that the
  // next call no longer finds, so that call walks again.
  std::string stamp;
  // Without a stamp there is no telling how old an entry is, so the kept numbers are then neither
  // read nor written.
  const bool stamped = table.GetChangeStamp(stamp) == tovel_success;
  if (stamped) {
    std::lock_guard<std::mutex> guard(kept.mutex);
    auto found = kept.stamp == stamp ? kept.lists.find(getList()) : kept.lists.end();
    if (found != kept.lists.end()) {
      const group_numbers& numbers = found->second;
      // After a failed walk first and last keep what the caller passed in, while count is set
      // either way.
      if (numbers.result == tovel_success) first = numbers.first, last = numbers.last;
      count = numbers.count;
      return numbers.result;
    }
  }
  // The walk starts from copies of the caller's values and fills them in; the same copies then go
  // to the caller and into the kept entry.
  std::string walked_first = first, walked_last = last;
  uint32_t walked_count = count;
  const tovel_result result = table.determineCountStartEndWithOneKey(
      row_.fields(), M.List, getList(), M.MessageID, M.MessageID, walked_first, walked_last, walked_count);
  first = walked_first, last = walked_last, count = walked_count;
  if (stamped) {
    std::lock_guard<std::mutex> guard(kept.mutex);
    // Entries under another stamp are dropped, so the map holds one state of the archive only. A
    // slow thread may put an older stamp back; the lookup then finds no match for the current one
    // and walks again, so no stale number is given out.
    if (kept.stamp != stamp) kept.lists.clear(), kept.stamp = stamp;
    kept.lists[getList()] = {result, walked_count, walked_first, walked_last};
  }
  return result;
}

// With Created or List empty the call succeeds without touching count, so the caller has to set
// count beforehand.
tovel_result tovel_Messages::determineMessageCountForCreated(uint32_t& count) {
  if (getCreated().empty() || getList().empty()) return tovel_success;
  TOVEL_TRACE("Counting all Messages for list: " + InQuotes(getList()) +
              "and date created: " + InQuotes(getCreated()));
  return row_.scan().countAllNamedByTwoKey(row_.fields(), M.List, getList(), M.Created, getCreated(), count);
}

// Counts what one sender posted to the list on one date. As above, a missing key value means
// success with count unchanged.
tovel_result tovel_Messages::determineMessageCountForCreatedPerHdrFrom(uint32_t& count) {
  if (getCreated().empty() || getList().empty() || getHdrFrom().empty()) return tovel_success;
  TOVEL_TRACE("Counting all Messages for list: " + InQuotes(getList()) + "and date created: " +
              InQuotes(getCreated()) + " and HdrFrom: " + getHdrFrom());
  return row_.scan().countAllNamedByThreeKey(row_.fields(), M.List, getList(), M.Created, getCreated(), M.HdrFrom,
                                             getHdrFrom(), count);
}

// With ids 3, 7 and 9 in the list, an object at 5 moves to 7, and one at 9 fails and keeps its id.
// Only MessageID moves: the other columns still hold the earlier posting until
// retrieveFromMessageID loads the new one.
tovel_result tovel_Messages::getNextID() {
  if (getList().empty() || getMessageID().empty()) return tovel_failure;
  TOVEL_TRACE("Determine next ID for list: " + InQuotes(getList()));
  // The lowest id above the current one, whether or not the current one is
  // still a row: taking the second row at or above it would skip a posting
  // after a deleted id.
  std::string next;
  if (row_.scan().findFirstWithTwoKey(row_.fields(), M.List, "=", getList(), M.MessageID, ">", getMessageID(),
                                      M.MessageID, M.MessageID, next) != tovel_success)
    return tovel_failure;
  // The id is stored in the object without its padding, the form callers then pass on.
  row_.assign(kMessageID, UnpadNumber(next));
  return tovel_success;
}

// The mirror of getNextID: with ids 3, 7 and 9, an object at 7 moves to 3 and one at 3 fails with
// its id unchanged. Here too the remaining columns are not reloaded.
tovel_result tovel_Messages::getPreviousID() {
  if (getList().empty() || getMessageID().empty()) return tovel_failure;
  TOVEL_TRACE("Determine previous ID for list: " + InQuotes(getList()));
  std::string previous;
  // Ordered by MessageID, so the answer is the next lower id whatever order
  // the rows were stored in.
  if (row_.scan().findPreviousWithOneKey(row_.fields(), M.List, getList(), M.MessageID, getMessageID(), previous,
                                         M.MessageID) != tovel_success)
    return tovel_failure;
  row_.assign(kMessageID, UnpadNumber(previous));
  return tovel_success;
}

// Loads a posting of the list created on the object's date or later, so a day without postings
// still leads to a later one. The call fails, with the columns untouched, when nothing that recent
// exists.
tovel_result tovel_Messages::findByDate() {
  ASSERT_GIVEN(getCreated(), "Created");
  ASSERT_GIVEN(getList(), "List");
  tovel_Table& table = row_.scan();
  tovel_Table_Reader reader(table);
  if (table.findOneComparisonWithOneConstraint(row_.fields(), M.List, getList(), M.Created, ">=", getCreated(),
                                               reader) != tovel_success)
    return tovel_failure;
  tovel_StringMap row;
  // The reader carries the position from the find to this fetch, so both have to use the same one.
  tovel_result retval = table.fetchCurrentRow(row_.fields(), row, reader);
  tovel_assert(retval == tovel_success);
  row_.set_all(row);
  row_.forget_changes();
  return tovel_success;
}

// A window on the list's ids: skip 20 with count 10 is the third page of ten, counted from the
// other end when fromEnd is set.
tovel_result tovel_Messages::getRelativeFromList(const uint32_t& skip, const uint32_t& count, const bool& fromEnd,
                                                 tovel_StringList& ids, bool& atEnd) {
  ASSERT_GIVEN(getList(), "List");
  TOVEL_TRACE("Finding " + std::to_string(count) + " message entries for List: " + InQuotes(getList()) +
              " skipping " + std::to_string(skip));
  // The shared window query can fill three more columns alongside the ids; none are wanted here,
  // so these only take up the places.
  tovel_StringList none1, none2, none3;
  return row_.scan().fetchSomeAroundRelative(row_.fields(), M.List, "=", getList(), "", "", "", M.MessageID, skip,
                                             count, fromEnd, ids, atEnd, none1, none2, none3, "", "", "", "");
}

// Serves both text queries. Without a comparison the window runs over the whole list; with one it
// is limited to ids on one side of the object's MessageID, that id included. The query returns
// ids, senders, subjects and dates as parallel lists, which are joined here by position.
tovel_result tovel_Messages::text_window(const std::string& id_comparitor, const uint32_t& skip,
                                         const uint32_t& count, const bool& fromEnd, tovel_StringMap& out,
                                         bool& atEnd) {
  static const std::string kNoColumn;
  tovel_StringList ids, from, subject, created;
  const std::string& id_column = id_comparitor.empty() ? kNoColumn : M.MessageID;
  const tovel_result retval = row_.scan().fetchSomeAroundRelative(
      row_.fields(), M.List, "=", getList(), id_column, id_comparitor, id_comparitor.empty() ? "" : getMessageID(),
      M.MessageID, skip, count, fromEnd, ids, atEnd, from, subject, created, M.HdrFrom, M.HdrSubject, M.Created,
      M.Created);
  // The bounds checks give an empty part where a column list is shorter than ids, instead of
  // reading past its end. Whatever was fetched goes into out even when the result is a failure,
  // and entries already there under other ids stay.
  for (size_t index = 0; index < ids.size(); ++index)
    out[ids[index]] = short_description(index < subject.size() ? subject[index] : "",
                                        index < from.size() ? from[index] : "",
                                        index < created.size() ? created[index] : "");
  return retval;
}

// Needs only the List; the object's MessageID plays no part in where this window starts.
tovel_result tovel_Messages::getRelativeFromListText(const uint32_t& skip, const uint32_t& count,
                                                     const bool& fromEnd, tovel_StringMap& out, bool& atEnd) {
  ASSERT_GIVEN(getList(), "List");
  TOVEL_TRACE("Finding " + std::to_string(count) + " message entries for List: " + InQuotes(getList()) +
              " skipping " + std::to_string(skip));
  return text_window("", skip, count, fromEnd, out, atEnd);
}

// Takes count before skip, the reverse of getRelativeFromListText and text_window. Both are
// uint32_t, so swapped arguments compile without a word.
tovel_result tovel_Messages::getSomeFromListText(const uint32_t& count, const uint32_t& skip, const bool& fromEnd,
                                                 tovel_StringMap& out, bool& atEnd) {
  ASSERT_GIVEN(getList(), "List");
  ASSERT_GIVEN(getMessageID(), "MessageID");
  // The comparison includes the object's own posting, so a caller wanting just its neighbours
  // passes a skip of 1. With fromEnd the window covers that id and lower ones, otherwise that id
  // and higher ones.
  return text_window(fromEnd ? "<=" : ">=", skip, count, fromEnd, out, atEnd);
}

// An id without a row is passed over, so out may hold fewer entries than ids. A column that cannot
// be read ends the call with a failure, and the descriptions made up to then remain in out.
tovel_result tovel_Messages::getDescripts(const tovel_StringList& ids, tovel_StringMap& out) {
  tovel_Table& table = row_.scan();
  for (const std::string& id : ids) {
    tovel_Table_Reader reader(table);
    if (table.findOneByValue(row_.fields(), M.MessageID, id, reader) != tovel_success) continue;
    std::string subject, from, created, title;
    if (table.fetchNamedField(M.HdrSubject, subject, reader) != tovel_success ||
        table.fetchNamedField(M.HdrFrom, from, reader) != tovel_success ||
        table.fetchNamedField(M.Created, created, reader) != tovel_success ||
        table.fetchNamedField(M.Title, title, reader) != tovel_success)
      return tovel_failure;
    // Keyed by the id as the caller wrote it, so the caller can look it up in the same form. The
    // title follows the three usual parts, as in "s[Hello]s a[X]a d[20240301]d t[News]t".
    out[id] = short_description(subject, from, created) + " t[" + title + "]t";
  }
  return tovel_success;
}

// Edits a parsed copy of HdrAll, so the stored header stays as it arrived. The posting's own
// message id is replaced by one made from the archive's key, and Newsgroups and Path both carry
// the list name.
std::string tovel_Messages::getNNTPHdrAll() const {
  if (getMessageID().empty() || getHdrAll().empty()) return "";
  tovel_mail_header header(getHdrAll());
  header.deleteKey(M.Message_Id);
  // A folded subject is one line to a news reader; the carriage returns of
  // the folds stay.
  std::string subject = header.get("subject");
  // The subject is written back only if a character changed, so a header without a folded subject
  // keeps its Subject as parsed.
  bool replaced = false;
  for (char& c : subject)
    if (c == '\n' || c == '\t') c = ' ', replaced = true;
  if (replaced) header.set("Subject", subject);
  header.set(M.Newsgroups, getList());
  header.set(M.Path, getList());
  // MessageID 42 in list "news" gives "<42@news>", so a news reader's id leads back to the archive
  // row.
  header.set(M.Message_Id, "<" + getMessageID() + "@" + getList() + ">");
  return header.getHeader();
}
