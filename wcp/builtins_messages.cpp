// The Message family of built-ins: the archive of list postings for the web
// interface: create, change, read and mark for erasing; lists of ids by list
// and status; windows with the end marker "0"; stepping to the next and the
// previous posting; the first posting of a date; descriptions; full-text
// search. Message ids from scripts are unpadded ("007" is 7), except the one
// of &MessageFetchAroundText, which goes to the window as given. Logical
// arguments must be exactly "TRUE" or "FALSE".
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

// Gives the row family below a function to store, and the built-ins that set an id themselves call
// it too, so both routes turn "007" into "7" before the id reaches the table.
std::string unpadded(const std::string& id) { return UnpadNumber(id); }

// Describes the message table to WcpCreateRow, WcpUpdateRow and WcpAttribsRow, which reach the id
// and the row through these pointers to members. The values are matched to the fields by position
// alone, so their order must follow the declaration of WcpRowFamily.
const WcpRowFamily<tovel_Messages> kMessage{"Message",
                                            false,
                                            str.messages.MessageID,
                                            &tovel_Messages::setMessageID,
                                            &tovel_Messages::retrieveFromMessageID,
                                            &tovel_Messages::ToEraseFromMessageID,
                                            unpadded};

// Takes the object name from kMessage, so a caller supplies only the operation that went wrong.
std::string failed(const char* operation) { return kMessage.failed(operation); }

const char kMissingList[] = "Must provide a list.";
const char kMissingID[] = "Must provide a message ID.";
const char kWindowArguments[] = "Must provide all four parameters: ListName, StartRecord, NumRecords, CountFromEnd.";
const char kAroundArguments[] = "Must provide all four parameters: ListName, MessageID, NumRecords, CountFromEnd.";
const char kDirection[] = "fourth parameter must be TRUE or FALSE.";
const char kEndMarker[] = "0";

// "TRUE" or "FALSE" exactly; false for anything else.
bool logical(const std::string& text, bool& value) {
  // A refused text leaves value untouched, so the result must be tested before value is used.
  // "true" in lower case or "1" is refused here rather than quietly read as FALSE by the
  // comparison below.
  if (text != "TRUE" && text != "FALSE") return false;
  value = text == "TRUE";
  return true;
}

// The window's descriptions into the target assoc, with the entry "0" when
// it reached an end of the archive.
void finish_text_window(WCPYaccClass& wcp, tovel_result fetched, bool at_end, tovel_StringMap& window,
                        const char* operation) {
  // A failed fetch ends here, so whatever it had gathered in window never reaches the script.
  if (fetched != tovel_success) return wcp.SetError(failed(operation));
  if (at_end) window[kEndMarker] = "";
  wcp.FillTargetAssoc(window);
  wcp.Succeed();
}

// @ids = &MessageFromX(value): the ids of the postings whose column holds the value.
template <class Setter>
void ids_selected_by(WCPYaccClass& wcp, const char* missing, Setter set,
                     tovel_result (tovel_Messages::*fetch)(tovel_StringList&), const char* operation) {
  // The array is emptied before the argument is looked at, so a refused or failed call leaves no
  // ids of an earlier call that a script could take for the answer.
  wcp.EmptyTargetArray();
  const std::string value = wcp.TargetArgument(1);
  if (value.empty()) return wcp.SetError(missing);
  tovel_Messages aMessage;
  (aMessage.*set)(value);
  // The ids are gathered in a local list and handed over only after the fetch succeeded; a list
  // left half filled by a failure is dropped.
  tovel_StringList ids;
  if ((aMessage.*fetch)(ids) != tovel_success) return wcp.SetError(failed(operation));
  wcp.FillTargetArray(ids);
  wcp.Succeed();
}

}  // namespace

void WCPYaccClass::MessageCreate() {
  tovel_Messages aMessage;
  // Nothing is reported here when the helper returns false, so the error has to be set inside
  // WcpCreateRow. On success the new id is read back from aMessage, which is why the object is
  // declared here and passed in.
  if (WcpCreateRow(*this, kMessage, aMessage, false)) Succeed(aMessage.getMessageID());
}

void WCPYaccClass::MessageUpdate() {
  if (WcpUpdateRow(*this, kMessage)) Succeed(True);
}

void WCPYaccClass::MessageAttribs() {
  tovel_StringMap row;
  // This method never hands row on, so filling the target assoc is left to WcpAttribsRow; Succeed
  // only closes the call.
  if (WcpAttribsRow(*this, kMessage, kMissingID, false, false, row)) Succeed();
}

void WCPYaccClass::MessageDelete() {
  const std::string id = CallArgument(1);
  if (id.empty()) return SetError(kMissingID);
  tovel_Messages aMessage;
  aMessage.setMessageID(unpadded(id));
  // The row is not read first: the id set above is all that selects it. Success means that the
  // mark for erasing was accepted, not that the posting is already gone.
  if (aMessage.ToEraseFromMessageID() != tovel_success) return SetError(failed("ToEraseFromMessageID"));
  Succeed(True);
}

void WCPYaccClass::MessageFromList() {
  ids_selected_by(*this, kMissingList, &tovel_Messages::setList, &tovel_Messages::getAllFromList, "getAllFromList");
}

void WCPYaccClass::MessageFromStatus() {
  ids_selected_by(*this, "Must provide a status.", &tovel_Messages::setStatus, &tovel_Messages::getAllFromStatus,
                  "getAllFromStatus");
}

void WCPYaccClass::MessageFetchSome() {
  EmptyTargetArray();
  const std::string list = TargetArgument(1);
  const uint32_t start = String2ULong(TargetArgument(2));
  const uint32_t count = String2ULong(TargetArgument(3));
  const std::string direction = TargetArgument(4);
  // A count of zero is refused together with the missing arguments, while start is passed on
  // unchecked, so a start of 0 reaches the query.
  if (list.empty() || direction.empty() || count == 0) return SetError(kWindowArguments);
  bool from_end = false;
  if (!logical(direction, from_end)) return SetError(kDirection);
  tovel_Messages aMessage;
  aMessage.setList(list);
  tovel_StringList ids;
  bool at_end = false;
  if (aMessage.getRelativeFromList(start, count, from_end, ids, at_end) != tovel_success)
    return SetError(failed("getSomeFromList"));
  // The marker is added after the ids: a window of 12 and 13 that reached the end is handed over
  // as 12, 13, 0, and an empty one as 0 alone. A script must therefore test for "0" before it uses
  // an element as an id.
  if (at_end) ids.push_back(kEndMarker);
  FillTargetArray(ids);
  Succeed();
}

void WCPYaccClass::MessageFetchSomeText() {
  const std::string list = TargetArgument(1);
  const uint32_t start = String2ULong(TargetArgument(2));
  const uint32_t count = String2ULong(TargetArgument(3));
  const std::string direction = TargetArgument(4);
  if (list.empty() || direction.empty() || count == 0) return SetError(kWindowArguments);
  bool from_end = false;
  if (!logical(direction, from_end)) return SetError(kDirection);
  // Emptied only once the arguments are accepted, unlike the array in MessageFetchSome: a call
  // refused above does not clear the target, while a failed query leaves it empty.
  EmptyTargetAssoc(false);
  tovel_Messages aMessage;
  aMessage.setList(list);
  tovel_StringMap window;
  bool at_end = false;
  finish_text_window(*this, aMessage.getRelativeFromListText(start, count, from_end, window, at_end), at_end,
                     window, "getRelativeFromListText");
}

void WCPYaccClass::MessageFetchAroundText() {
  const std::string list = TargetArgument(1);
  const std::string id = TargetArgument(2);
  const uint32_t start = String2ULong(TargetArgument(3));
  const uint32_t count = String2ULong(TargetArgument(4));
  const std::string direction = TargetArgument(5);
  if (list.empty() || id.empty() || direction.empty() || count == 0) return SetError(kAroundArguments);
  bool from_end = false;
  if (!logical(direction, from_end)) return SetError(kDirection);
  EmptyTargetAssoc(false);
  tovel_Messages aMessage;
  aMessage.setList(list);
  aMessage.setMessageID(id);
  tovel_StringMap window;
  bool at_end = false;
  // Here count is passed ahead of start, the reverse of the call to getRelativeFromListText. Both
  // are uint32_t, so the compiler accepts either order and will not notice a swap.
  finish_text_window(*this, aMessage.getSomeFromListText(count, start, from_end, window, at_end), at_end, window,
                     "getSomeFromListText");
}

void WCPYaccClass::MessageDates() {
  EmptyTargetArray();
  const std::string list = TargetArgument(1);
  if (list.empty()) return SetError(kMissingList);
  tovel_Messages aMessage;
  aMessage.setList(list);
  std::string first, last;
  if (aMessage.getDatesFromList(first, last) != tovel_success) return SetError(failed("getDatesFromList"));
  // The script gets two elements and tells them apart by position alone: the first date, then the
  // last.
  FillTargetArray({first, last});
  Succeed();
}

namespace {

using step_operation = tovel_result (tovel_Messages::*)();

// The list and id given, the step taken: the object holds the id found.
bool step_from(WCPYaccClass& wcp, const std::string& list, const std::string& id, step_operation step,
               const char* step_name, tovel_Messages& aMessage) {
  // The list is tested before the id, so a call lacking both is told about the list. WcpFail sets
  // the error and yields false in one step; a caller that gets false must just return.
  if (list.empty()) return WcpFail(wcp, kMissingList);
  if (id.empty()) return WcpFail(wcp, kMissingID);
  // The step takes no arguments: it finds its starting point in the object, so list and id must
  // both be set before it runs. It then replaces the id, and the starting one is no longer held
  // there.
  aMessage.setList(list);
  aMessage.setMessageID(unpadded(id));
  if ((aMessage.*step)() != tovel_success) return WcpFail(wcp, failed(step_name));
  return true;
}

}  // namespace

void WCPYaccClass::MessageNext() {
  tovel_Messages aMessage;
  // On success aMessage no longer holds the id the script gave but the neighbour's, and that is
  // what is returned.
  if (step_from(*this, CallArgument(1), CallArgument(2), &tovel_Messages::getNextID, "getNextID", aMessage))
    Succeed(aMessage.getMessageID());
}

void WCPYaccClass::MessagePrevious() {
  tovel_Messages aMessage;
  if (step_from(*this, CallArgument(1), CallArgument(2), &tovel_Messages::getPreviousID, "getPreviousID", aMessage))
    Succeed(aMessage.getMessageID());
}

namespace {

void step_to_row(WCPYaccClass& wcp, step_operation step, const char* step_name) {
  // Emptied before the arguments are checked, so the script never sees the row of an earlier step
  // after a failed one. A loop that steps through the archive can rely on this.
  wcp.EmptyTargetAssoc(false);
  tovel_Messages aMessage;
  // No SetError here: step_from has already reported the reason, and a second message would hide
  // which check or step failed.
  if (!step_from(wcp, wcp.TargetArgument(1), wcp.TargetArgument(2), step, step_name, aMessage)) return;
  // The step yields only an id, so a second query reads the row under it. If that row cannot be
  // read, the call fails and the target stays empty.
  if (aMessage.retrieveFromMessageID() != tovel_success) return wcp.SetError(failed("retrieveFromMessageID"));
  tovel_StringMap row;
  aMessage.getAll(row);
  wcp.FillTargetAssoc(row);
  wcp.Succeed();
}

}  // namespace

void WCPYaccClass::MessageNextText() { step_to_row(*this, &tovel_Messages::getNextID, "getNextID"); }

void WCPYaccClass::MessagePreviousText() { step_to_row(*this, &tovel_Messages::getPreviousID, "getPreviousID"); }

void WCPYaccClass::MessageFromDate() {
  const std::string list = CallArgument(1);
  const std::string date = CallArgument(2);
  if (list.empty()) return SetError("Must provide a list name.");
  if (date.empty()) return SetError("Must provide a date.");
  tovel_Messages aMessage;
  aMessage.setList(list);
  // findByDate also works through the object: list and date go in by the setters and the id found
  // comes back in MessageID. The date is passed as given; only its absence is checked here.
  aMessage.setCreated(date);
  if (aMessage.findByDate() != tovel_success) return SetError(failed("findByDate"));
  Succeed(aMessage.getMessageID());
}

void WCPYaccClass::MessageSearch() {
  EmptyTargetAssoc(false);
  const std::string list = TargetArgument(1);
  const std::string words = TargetArgument(2);
  const uint32_t results = String2ULong(TargetArgument(3));
  const std::string switches[3] = {TargetArgument(4), TargetArgument(5), TargetArgument(6)};
  // An empty switch is caught here and gets the general message; the loop below then deals with
  // switches that are present but hold some other text. A result limit of 0 counts as missing.
  if (list.empty() || words.empty() || results == 0 || switches[0].empty() || switches[1].empty() ||
      switches[2].empty())
    return SetError("Must provide all six parameters: list, words, results, searchheader, searchbody, matchany.");
  static const char* const kSwitchTexts[3] = {"third parameter must be TRUE or FALSE.",
                                              "fourth parameter must be TRUE or FALSE.",
                                              "fifth parameter must be TRUE or FALSE."};
  bool on[3] = {false, false, false};
  // The switches are read in the order header, body, match any, and the search below takes on[0],
  // on[1] and on[2] in that same order. The first bad one ends the call.
  for (size_t index = 0; index < 3; ++index)
    if (!logical(switches[index], on[index])) return SetError(kSwitchTexts[index]);
  // The same word function as the indexer, so a query word is found exactly
  // when the indexer made it a word (digits dropped in both).
  tovel_StringList split;
  ExtractUniqueWordsFromString(words, split);
  // A text such as "123" passes the check for empty words above, yet with its digits dropped it
  // may leave no word at all. The set is then empty and still goes to the search.
  const std::set<std::string> query(split.begin(), split.end());
  tovel_Messages aMessage;
  aMessage.setList(list);
  mmapSearchResults hits;
  if (aMessage.searchTextForMessages(query, results, on[0], on[1], on[2], hits) != tovel_success)
    return SetError(failed("searchTextForMessages"));
  mapStringString scores;
  ConvertSearchResultsToMapString(hits, scores);
  FillTargetAssoc(scores);
  Succeed();
}

void WCPYaccClass::MessageDescripts() {
  EmptyTargetAssoc(false);
  // The argument names an array variable, so its elements are copied rather than a value read.
  // They go to getDescripts as they stand, without unpadding here, and an empty array is not
  // refused.
  const tovel_StringList ids = CopyArray(TargetVariable(1));
  tovel_StringMap descriptions;
  tovel_Messages aMessage;
  if (aMessage.getDescripts(ids, descriptions) != tovel_success) return SetError(failed("getDescripts"));
  FillTargetAssoc(descriptions);
  Succeed();
}
