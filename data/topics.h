// tovel_Topics: the row class of the topics table. A topic groups lists of
// one site (SiteName) under a Title, the key, found whatever its letter case.
// The class carries fourteen columns; the table's SortOrder is never read or
// written. A retrieve marks every column changed, so the update that follows
// rewrites the whole row. createNew refuses a Title a live row already has.
// Lists of a site's topics fail without a SiteName and when the site has no
// topic; "visible" means Hidden "F". Nothing is cached and no other part of
// the server is refreshed by a change. Objects belong to the thread that made
// them.
#pragma once

#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_TOPIC_COLUMNS(X)                                                                                \
  X(Title) X(Desc) X(DescLong) X(Comment) X(SponsOrg) X(URLTopic) X(URLLogo) X(Keywords) X(PrimLang) X(SecLang) \
  X(Admin) X(URLOrgLogo) X(SiteName) X(Hidden)

class tovel_Topics {
 public:
  enum Column : size_t { TOVEL_TOPIC_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  tovel_Topics();

  TOVEL_TOPIC_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // Title always (also when empty), every other non-empty column; the map is
  // not emptied first. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // All fourteen columns from the map (absent: empty), each marked changed.
  tovel_result setAll(const tovel_StringMap& Fields);
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;
  void clear();

  tovel_result createNew();
  tovel_result retrieveFromTitle();
  tovel_result deleteFromTitle();
  tovel_result updateDatabase();

  // The Titles of the SiteName's topics, appended in Title order.
  tovel_result fetchAllTitles(tovel_StringList& Titles);
  // Title -> URLLogo of the SiteName's topics; the map is not emptied first.
  tovel_result fetchAllTopicsAndLogo(tovel_StringMap& TopicsAndLogo);
  // The same for the topics whose Hidden is "F".
  tovel_result fetchAllTopicsAndLogoNotHidden(tovel_StringMap& TopicsAndLogo);

 private:
  tovel_Row row_;
};
