// The search command: a member of a list searches its archive by mail
// through the word index and gets the matching postings in the reply, most
// matches first. The reply is bounded: at most 100 results, and no further
// message texts once the texts already listed pass 999,999 characters.
#include <set>

#include "data/cache.h"
#include "data/messages.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/maphelpers.h"
#include "foundation/stringlists.h"
#include "incoming/one_incoming.h"
#include "data/brand.h"

namespace {

using Words = tovel_OneIncoming::Words;

const char kSearchSubject[] = "Re: your search request";
constexpr uint32_t kResultLimit = 100;
constexpr size_t kTextSizeLimit = 999999;
const std::string kSeparator = "\n" + std::string(72, '-') + "\n\n";

// The requester's row on the list: by the sender's name first, then by the
// address; any MemberType qualifies.
bool requester_is_member(const std::string& list, const std::string& address, const std::string& name) {
  tovel_Members member;
  member.setList(list);
  if (!name.empty()) {
    member.setFullName(name);
    if (member.getMemberByFullNameAndList() == tovel_success) return true;
  }
  member.setEmailAddr(address);
  return member.getMemberByEmailAddrAndList() == tovel_success;
}

// The index lines and message texts of the results, in their order.
uint32_t list_results(const mmapSearchResults& results, std::string& index, std::string& texts) {
  uint32_t counter = 0;
  for (const auto& [matches, id] : results) {
    ++counter;
    tovel_Messages message;
    message.setMessageID(id);
    const tovel_result loaded = message.retrieveFromMessageID();
    tovel_assert(loaded == tovel_success);
    index += ULong2String(counter) + ". " + message.getHdrSubject() + "\n";
    if (texts.size() > kTextSizeLimit) {
      texts += "\n1 megabyte message size reached.\n\nNo more message bodies displayed.\n";
      break;
    }
    texts += kSeparator;
    if (!message.getHdrDate().empty()) texts += "Date: " + message.getHdrDate() + "\n";
    texts += "From: " + message.getHdrFrom() + "\n" + "Subject: " + message.getHdrSubject() + "\n\n" +
             message.getBody() + "\n";
  }
  return counter;
}

}  // namespace

tovel_result tovel_OneIncoming::do_command_Search(const std::string& address, const std::string& name,
                                                  const std::string& list, const Words& words) {
  std::string shown;
  Collapse2String(words, ", ", shown);
  TOVEL_TRACE("SEARCH DefaultEmailAddress='" + address + "'  aRealName='" + name + "'  List='" + list +
              "'  Words='" + shown + "'");
  listName = list;
  const std::string server = Brand::getEmailNameAt() + FromTovelAddress();
  auto reply = [&](const char* label, const std::string& text) {
    const tovel_result added =
        AppendToResponse(list, label, "0", server, server, address, kSearchSubject, text, "", "", false);
    tovel_assert(added == tovel_success);
  };
  if (Cache == nullptr || Cache->isValidListName(list) != tovel_success) {
    reply("search-failed", "Sorry, there is no list by the name of '" + list + "'");
    AppendToInMailTransact("SEARCH failed because there is no list by the name of '" + list + "'");
    return tovel_success;
  }
  if (shown.empty()) {
    reply("search-failed", "Sorry, but you did not specify any words to search for.");
    AppendToInMailTransact("SEARCH failed because no search words were specified");
    return tovel_success;
  }
  if (!requester_is_member(list, address, name)) {
    const std::string text = "no one with your name or email address is listed\nas a member of '" + list +
                             "'.\nOnly members are allowed to search.";
    reply("search-failed", "Sorry, but " + text);
    AppendToInMailTransact("SEARCH failed because no one with this name or email address is listed as a member of '" +
                           list + "'. Only members are allowed to search.");
    return tovel_success;
  }
  tovel_Messages archive;
  archive.setList(list);
  const std::set<std::string> unique(words.begin(), words.end());
  mmapSearchResults results;
  archive.searchTextForMessages(unique, kResultLimit, true, true, true, results);
  if (results.empty()) {
    reply("search-failed", "Sorry, there were no messages found with your search words:\n> " + shown);
    return tovel_success;
  }
  std::string index, texts;
  const uint32_t counter = list_results(results, index, texts);
  reply("search", "Here are the results of your " + list + " search for:\n> " + shown + "\n\n" +
                      ULong2String(counter) + " messages were found: \n\n" + index + "\n" + texts);
  AppendToInMailTransact("SEARCH command succeeded");
  return tovel_success;
}
