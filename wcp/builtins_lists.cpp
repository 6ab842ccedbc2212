// The List family of built-ins: create, change, read and delete mailing
// lists, and the lists of the server, of a site and of a topic. A list object
// that changed a row rebuilds the server cache's list data when it goes, so
// the running server sees a change as soon as the built-in returns.
#include "data/lists.h"
#include "foundation/fieldvalues.h"
#include "foundation/vocab.h"
#include "wcp/builtin_conventions.h"
#include "wcp/interpreter.h"

namespace {

const char kObject[] = "List";

std::string failed(const char* operation) { return WcpOperationFailed(kObject, operation); }

// The posting road holds postings for Moderated "all" and "number" and for
// nothing else: any other text would be stored and moderate nothing, so no
// list is created with one or changed to one. A row that already holds one
// keeps it through an update that leaves it as it is. "" when it may be
// written.
std::string moderated_refusal(const std::string& value, const std::string& stored) {
  if (value.empty() || value == Moderated_all || value == Moderated_number || value == stored) return "";
  return "Moderated must be empty (not moderated), '" + Moderated_all + "' (every posting is held) or '" +
         Moderated_number + "' (postings of members who still need approvals are held), not '" + value + "'.";
}

// The server answers only for the lists under a topic of a site it knows
// (its list-to-site map is built from the sites, their topics and the
// topics' lists): a list written under any other Topic would be stored, and
// answer TRUE, yet mail to it would meet "User unknown". "" when the Topic
// may be written.
std::string topic_refusal(const std::string& topic) {
  const std::string failure = failed("VerifyFields");
  switch (tovel_Lists::StandingOfTopic(topic)) {
    case tovel_Lists::TopicStanding::served:
      return "";
    case tovel_Lists::TopicStanding::no_topic:
      return WcpRefusedElement(failure, str.lists.Topic, topic,
                               "names no topic: the server answers only for a list under an existing topic, so "
                               "create a topic of that title first with &TopicCreate.");
    case tovel_Lists::TopicStanding::no_site:
      break;
  }
  return WcpRefusedElement(failure, str.lists.Topic, topic,
                           "names a topic of no site: the server answers only for a list under a topic whose "
                           "'SiteName' names an existing site, so create that site with &SiteCreate or give the "
                           "topic the name of one with &TopicUpdate.");
}

// Why a new list's row is refused, naming the element (its value as the
// script gave it); "" when it is not.
std::string list_refusal(const tovel_Lists& aList, const std::string& given_name) {
  const std::string failure = failed("VerifyFields");
  if (aList.getName().empty()) return WcpRefusedElement(failure, str.lists.Name, "", "");
  if (!tovel_Lists::NameKeepsRule(aList.getName()))
    return WcpRefusedElement(failure, str.lists.Name, given_name,
                             std::string("cannot be a list name. ") + tovel_Lists::kNameRule);
  if (aList.getTopic().empty()) return WcpRefusedElement(failure, str.lists.Topic, "", "");
  if (const std::string refused = topic_refusal(aList.getTopic()); !refused.empty()) return refused;
  return aList.VerifyFields() == tovel_success ? "" : failure;
}

}  // namespace

void WCPYaccClass::ListCreate() {
  tovel_StringMap copy = CopyAssoc(CallVariable(1));
  tovel_Lists aList;
  if (aList.setAll(copy) != tovel_success) return SetError(failed("setAll"));
  if (const std::string refused = moderated_refusal(aList.getModerated(), ""); !refused.empty())
    return SetError(refused);
  const std::string refusal = list_refusal(aList, copy[str.lists.Name]);
  if (!refusal.empty()) return SetError(refusal);
  if (aList.createNew() != tovel_success) return SetError(failed("createNew"));
  Succeed(True);
}

void WCPYaccClass::ListUpdate() {
  const std::string name = CallVariable(1);
  tovel_StringMap copy = CopyAssoc(name);
  const std::string key = copy[str.lists.Name];
  if (key.empty()) return SetError(WcpMissingKeyElement(name, str.lists.Name));
  tovel_Lists aList;
  if (aList.setName(key) != tovel_success) return SetError(failed("setName"));
  if (aList.retrieveFromName() != tovel_success) return SetError(failed("retrieveFromName"));
  const std::string stored = aList.getModerated();
  const std::string stored_topic = aList.getTopic();
  if (aList.setAll(copy) != tovel_success) return SetError(failed("setAll"));
  if (const std::string refused = moderated_refusal(aList.getModerated(), stored); !refused.empty())
    return SetError(refused);
  // A list moves only to a topic it would be served under; one that stays
  // under its stored Topic keeps it, whatever became of that topic.
  if (aList.getTopic() != stored_topic) {
    if (const std::string refused = topic_refusal(aList.getTopic()); !refused.empty()) return SetError(refused);
  }
  if (aList.updateDatabase() != tovel_success) return SetError(failed("updateDatabase"));
  Succeed(True);
}

void WCPYaccClass::ListAttribs() {
  EmptyTargetAssoc(true);
  const std::string name = TargetArgument(1);
  if (name.empty()) return SetError("Must provide a name.");
  tovel_Lists aList;
  if (aList.setName(name) != tovel_success) return SetError(failed("setName"));
  if (aList.retrieveFromName() != tovel_success) return SetError(failed("retrieveFromName"));
  tovel_StringMap row;
  if (aList.getAll(row) != tovel_success) return SetError(failed("getAll"));
  FillTargetAssoc(row);
  Succeed();
}

void WCPYaccClass::ListDelete() {
  const std::string name = CallArgument(1);
  if (name.empty()) return SetError("Must provide a list name.");
  tovel_Lists aList;
  if (aList.setName(name) != tovel_success) return SetError(failed("setName"));
  if (aList.deleteFromName() != tovel_success) return SetError(failed("deleteFromName"));
  Succeed(True);
}

void WCPYaccClass::ListAll() {
  EmptyTargetArray();
  tovel_StringList names;
  if (tovel_Lists().getAllLists(names) != tovel_success) return SetError(failed("getAllLists"));
  FillTargetArray(names);
  Succeed();
}

void WCPYaccClass::ListForSite() {
  EmptyTargetArray();
  const std::string site = TargetArgument(1);
  if (site.empty()) return SetError("Must provide a site.");
  tovel_StringList names;
  if (tovel_Lists().getAllSite(site, names) != tovel_success) return SetError(failed("getAllSite"));
  FillTargetArray(names);
  Succeed();
}

// The lists of a topic, the hidden ones only with `all`.
void WCPYaccClass::lists_of_topic(bool all) {
  EmptyTargetArray();
  const std::string topic = TargetArgument(1);
  if (topic.empty()) return SetError("Must provide a topic.");
  tovel_Lists aList;
  if (aList.setTopic(topic) != tovel_success) return SetError(failed("setTopic"));
  tovel_StringList names;
  if (aList.getAllTopic(all, names) != tovel_success) return SetError(failed("getAllTopic"));
  FillTargetArray(names);
  Succeed();
}

void WCPYaccClass::ListForTopic() { lists_of_topic(false); }

void WCPYaccClass::ListForTopicAll() { lists_of_topic(true); }

void WCPYaccClass::ListForTopicLogo() {
  // The array of the target's name goes at once; the assoc only once the
  // topic is known to be given.
  EmptyTargetArray();
  const std::string topic = TargetArgument(1);
  if (topic.empty()) return SetError(failed("setTopic") + " - must pass a string");
  EmptyTargetAssoc(false);
  tovel_Lists aList;
  if (aList.setTopic(topic) != tovel_success) return SetError(failed("setTopic"));
  tovel_StringMap logos;
  if (aList.getAllTopicLogo(false, logos) != tovel_success) return SetError(failed("getAllTopicLogo"));
  FillTargetAssoc(logos);
  Succeed();
}
