// The Topic family of built-ins: create, change, read, list and delete the
// topics that group a site's lists. Their texts begin "Topics::" without the
// leading "a" of the other families. The list built-ins test their argument
// before they empty their target.
#include "data/topics.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"

namespace {

const WcpRowFamily<tovel_Topics> kTopic{"Topics", true, str.topics.Title, &tovel_Topics::setTitle,
                                        &tovel_Topics::retrieveFromTitle, &tovel_Topics::deleteFromTitle};

const char kMissingSite[] = "Must provide a site name.";

}  // namespace

void WCPYaccClass::TopicCreate() {
  tovel_Topics aTopic;
  if (WcpCreateRow(*this, kTopic, aTopic, true)) Succeed(True);
}

void WCPYaccClass::TopicUpdate() {
  if (WcpUpdateRow(*this, kTopic)) Succeed(True);
}

void WCPYaccClass::TopicDelete() {
  if (WcpDeleteRow(*this, kTopic, "Must provide a topic name.")) Succeed(True);
}

void WCPYaccClass::TopicAll() {
  const std::string site = TargetArgument(1);
  if (site.empty()) return SetError(kMissingSite);
  EmptyTargetArray();
  tovel_Topics aTopic;
  if (aTopic.setSiteName(site) != tovel_success) return SetError(kTopic.failed("setSiteName"));
  tovel_StringList titles;
  if (aTopic.fetchAllTitles(titles) != tovel_success) return SetError(kTopic.failed("fetchAllTitles"));
  FillTargetArray(titles);
  Succeed();
}

void WCPYaccClass::TopicAttribs() {
  tovel_StringMap row;
  if (WcpAttribsRow(*this, kTopic, "Topics::TopicTitle required for command", true, true, row)) Succeed();
}

void WCPYaccClass::TopicAllLogo() {
  const std::string site = TargetArgument(1);
  if (site.empty()) return SetError(kMissingSite);
  EmptyTargetAssoc(false);
  tovel_Topics aTopic;
  if (aTopic.setSiteName(site) != tovel_success) return SetError(kTopic.failed("setSiteName"));
  tovel_StringMap logos;
  if (aTopic.fetchAllTopicsAndLogoNotHidden(logos) != tovel_success)
    return SetError(kTopic.failed("fetchAllTopicsAndLogoNotHidden"));
  FillTargetAssoc(logos);
  Succeed();
}
