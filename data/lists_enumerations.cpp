// The sets of lists that the server cache, the NNTP server, the scheduler and
// the WCP built-ins read, and the scheduled purge of every list's archive.
#include <deque>

#include "data/lists.h"
#include "data/members.h"
#include "data/fakeable_calls.h"
#include "data/sites.h"
#include "data/topics.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/fieldvalues.h"
#include "foundation/global.h"
#include "foundation/stringmanip.h"
#include "foundation/threads.h"
#include "foundation/vocab.h"

namespace {

// NEWGROUPS asks for at most this many lists at once.
constexpr uint32_t kMostNewListsForNNTP = 10000;

// The Titles of the site's topics in Title order; failure without any.
tovel_result titles_of_site(const std::string& site, tovel_StringList& titles) {
  // The site name is given to a topics object, which finds the titles belonging to it. A refused
  // name stops here, before anything is read, and `titles` is left as it was.
  tovel_Topics topics;
  if (topics.setSiteName(site) != tovel_success) return tovel_failure;
  return topics.fetchAllTitles(titles);
}

// Takes one table lookup per title. A topic whose row can't be retrieved counts as not visible, so
// one deleted after the titles were read contributes no lists instead of exposing them.
bool topic_is_visible(const std::string& title) {
  tovel_Topics topic;
  topic.setTitle(title);
  return topic.retrieveFromTitle() == tovel_success && !String2Bool(topic.getHidden());
}

// Only reports; it returns nothing, so a caller that depends on the step must still test the
// result, as the purge below does.
void assert_success(tovel_result retval, const char* file, int line) {
  if (retval != tovel_success) tovel_assertion_failed("retval == tovel_success", file, line);
}
// A macro, so that `__FILE__` and `__LINE__` name the place of the check and not the helper above.
#define ASSERT_SUCCESS(retval) assert_success((retval), __FILE__, __LINE__)

}  // namespace

tovel_result tovel_Lists::getAllLists(tovel_StringList& Lists) {
  TOVEL_TRACE("Finding all lists");
  return row_.scan().fetchAllOfOneColumn(row_.fields(), str.lists.Name, Lists);
}

// N is passed twice, as the column to fetch and as the one to sort by. Without `all`, a list must
// have Hidden stored as Db_Boolean_False to be found.
tovel_result tovel_Lists::names_of_topic(const std::string& topic, bool all, tovel_StringList& names) {
  const std::string& N = str.lists.Name;
  if (all) return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.lists.Topic, topic, N, N, names);
  return row_.scan().fetchAllNamedByTwoKeySorted(row_.fields(), str.lists.Topic, topic, str.lists.Hidden,
                                                 Db_Boolean_False, N, N, names);
}

tovel_result tovel_Lists::getAllSite(const std::string& SiteName, tovel_StringList& Lists) {
  // Tested before the list is emptied, so a call without a site name leaves the caller's list
  // alone, while a later failure leaves it empty.
  if (SiteName.empty()) return tovel_failure;
  Lists.clear();
  TOVEL_TRACE("Finding all lists under site: " + InQuotes(SiteName));
  tovel_StringList titles;
  if (titles_of_site(SiteName, titles) != tovel_success) return tovel_failure;
  // Names are sorted within a topic only. If topic A holds "x" and "z" and topic B holds "b", the
  // result is x, z, b. Hidden lists are included.
  for (const std::string& title : titles) {
    tovel_StringList names;
    // A topic without lists adds nothing.
    names_of_topic(title, true, names);
    Lists.insert(Lists.end(), names.begin(), names.end());
  }
  return tovel_success;
}

// Walks from topic to site: the title must lead to a topic row, and that row's SiteName must match
// the name of a site row. The first link that breaks decides the answer.
tovel_Lists::TopicStanding tovel_Lists::StandingOfTopic(const std::string& Topic) {
  if (Topic.empty()) return TopicStanding::no_topic;
  tovel_Topics topic;
  topic.setTitle(Topic);
  if (topic.retrieveFromTitle() != tovel_success) return TopicStanding::no_topic;
  const std::string site = ToUpperCase(topic.getSiteName());
  tovel_StringList sites;
  // A topic with no SiteName and a failed read of the site names both answer no_site, so that
  // answer does not prove the site row is absent.
  if (site.empty() || tovel_Sites().fetchAllNames(sites) != tovel_success) return TopicStanding::no_site;
  for (const std::string& name : sites)
    if (ToUpperCase(name) == site) return TopicStanding::served;
  return TopicStanding::no_site;
}

// The topic searched for is this object's own Topic, so the caller sets it first; `All` decides
// whether hidden lists are included.
tovel_result tovel_Lists::getAllTopic(bool All, tovel_StringList& Lists) {
  if (getTopic().empty()) tovel_assertion_failed("Topic.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Finding all lists under topic: " + InQuotes(getTopic()));
  return names_of_topic(getTopic(), All, Lists);
}

tovel_result tovel_Lists::getAllTopicLogo(bool All, tovel_StringMap& NamesAndLogos) {
  if (getTopic().empty()) tovel_assertion_failed("Topic.size() > 0", __FILE__, __LINE__);
  TOVEL_TRACE("Finding all lists with their logo under topic: " + InQuotes(getTopic()));
  const std::string& N = str.lists.Name;
  const std::string& L = str.lists.URLLogo;
  // The name is the key and the logo the value. Both branches must pass N and L in the same order,
  // or the map would turn round with `All`.
  if (All)
    return row_.scan().fetchAllNamedByOneKeyPaired(row_.fields(), str.lists.Topic, getTopic(), N, L, NamesAndLogos);
  return row_.scan().fetchAllNamedByTwoKeyPaired(row_.fields(), str.lists.Topic, getTopic(), str.lists.Hidden,
                                                 Db_Boolean_False, N, L, NamesAndLogos);
}

// The result map is not emptied: pairs are added to what it holds. A topic with two lists yields
// two pairs under the same title.
tovel_result tovel_Lists::getAllListsAndTopic(bool All, const std::string& SiteName,
                                             tovel_TopicListMap& TopicsAndLists) {
  if (SiteName.empty()) return tovel_failure;
  TOVEL_TRACE("Finding all lists and topics under site: " + InQuotes(SiteName));
  tovel_StringList titles;
  if (titles_of_site(SiteName, titles) != tovel_success) return tovel_failure;
  for (const std::string& title : titles) {
    // Declared inside the loop, so a topic skipped as hidden leaves it empty and the inner loop
    // adds nothing, rather than repeating the previous topic's names.
    tovel_StringList names;
    // A hidden topic hides all its lists, whatever their own Hidden says.
    if (All || topic_is_visible(title)) names_of_topic(title, All, names);
    for (const std::string& name : names) {
      TOVEL_TRACE("Topic: " + InQuotes(title) + " has this list: " + InQuotes(name));
      TopicsAndLists.emplace(title, name);
    }
  }
  return tovel_success;
}

// NoNNTP alone decides here; a list's Hidden setting is not looked at.
tovel_result tovel_Lists::getAllListsForNNTP(tovel_StringList& Lists) {
  TOVEL_TRACE("Finding all lists for nntp: ");
  const std::string& N = str.lists.Name;
  return row_.scan().fetchAllNamedByOneKeySorted(row_.fields(), str.lists.NoNNTP, Db_Boolean_False, N, N, Lists);
}

// The comparison is strict, so a list whose CreatStamp equals Stamp is left out. Stamp has to be
// in the column's own format, where the fixed width and year-first order make later times compare
// greater.
tovel_result tovel_Lists::getAllListsSinceCreatedForNNTP(const std::string& Stamp, tovel_StringList& Lists) {
  const std::string& N = str.lists.Name;
  return row_.scan().fetchSomeWithTwoKey(row_.fields(), kMostNewListsForNNTP, str.lists.CreatStamp, ">", Stamp,
                                         str.lists.NoNNTP, "=", Db_Boolean_False, N, N, Lists);
}

tovel_result tovel_Lists::getAllListnameTransact(tovel_StringMap& NamesAndTransact) {
  // Emptied before the read, so a failure leaves no settings from an earlier call behind.
  NamesAndTransact.clear();
  tovel_StringMap pairs;
  if (row_.scan().fetchAllKeyValuePairs(row_.fields(), str.lists.Name, str.lists.Transact, pairs) != tovel_success)
    return tovel_failure;
  for (auto& [name, transact] : pairs)
    if (!transact.empty()) NamesAndTransact.emplace(name, transact);
  return tovel_success;
}

tovel_result tovel_Lists::getAllMaxUsersPerList(tovel_ListLimitMap& NamesAndLimits) {
  NamesAndLimits.clear();
  tovel_StringMap pairs;
  if (row_.scan().fetchAllKeyValuePairs(row_.fields(), str.lists.Name, str.lists.MaxMembers, pairs) != tovel_success)
    return tovel_failure;
  // An empty or "0" MaxMembers converts to 0 and gets no entry, while "250" gives 250. A name
  // missing from the map therefore has no limit set.
  for (const auto& [name, text] : pairs)
    if (const uint32_t limit = String2ULong(text); limit != 0) NamesAndLimits.emplace(name, limit);
  return tovel_success;
}

tovel_result tovel_Lists::CountAllNormalUsers(uint32_t& count) {
  // Zeroed first, so a call without a Name fails with a count of 0 and not the caller's old
  // number.
  count = 0;
  if (getName().empty()) return tovel_failure;
  tovel_Members members;
  members.setList(getName());
  members.setMemberType(MemberType_normal);
  return members.CountAllUsersOfType(count);
}

// All names are collected before the first retrieve, because the scan and the retrieves use the
// same row. The object's own columns are overwritten on the way, so it does not keep the list it
// held before.
tovel_result tovel_Lists::purgeListArchivesForAllLists() {
  tovel_StringList names;
  if (getAllLists(names) != tovel_success) return tovel_success;
  for (const std::string& name : names) {
    tovel_result retval = setName(name);
    ASSERT_SUCCESS(retval);
    // Fills ArchivDays and ArchivNum for this list. After a failure the columns may still be
    // another list's, and using them would mark postings by the wrong limits.
    retval = retrieveFromName();
    ASSERT_SUCCESS(retval);
    // A list deleted since the names were read is skipped.
    // A mark the storage refused is the write-failure line's to tell; the
    // next purge marks it again.
    if (retval == tovel_success) {
      // Zero or empty means no limit by age. The age and count limits are independent, and a list
      // with both gets both calls.
      if (const uint32_t days = String2ULong(getArchivDays()); days != 0) {
        os_date cutoff = tvl_date_today();
        // The cast comes before the minus sign because negating an unsigned 30 would wrap to
        // 4294967266. With 30 days on 31 March the cutoff is 1 March.
        cutoff.add_days(-static_cast<int32_t>(days));
        ArchiveEraser.ForListAfterDate(name, cutoff.format("%Y%m%d"));
      }
      if (const uint32_t count = String2ULong(getArchivNum()); count != 0)
        ArchiveEraser.ForListAfterCount(name, count);
    }
    // Looked at after a list is finished, so a list's two limits are not split by a shutdown, and
    // the first list is handled even if shutdown has already begun.
    if (tovel_Thread::ExitProgramNow.load() == tovel_yes) break;
  }
  // The indexer removes what was marked; woken even when nothing was.
  if (Global != nullptr) Global->setIsThereNewMessage(true);
  return tovel_success;
}
