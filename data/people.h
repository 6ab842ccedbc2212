// tovel_People: the row class of the people table, the server's
// administrators, keyed by Name. A server administrator (ServerAdm "T") may
// administer everything; a site administrator (SiteAdmin "T") the sites of
// WhatSites. Name and Site are required; a create does not look for another
// row of the same Name. Passwords are stored as given, because the server
// mails them back to their owners, and never reach the trace. The login
// check tries the address with the password first, then the name with the
// password, and never logs anyone in with an empty password. clear also
// forgets which columns were set. An update writes the changed columns into
// the row this object's last retrieve or create loaded. Objects belong to the
// thread that made them.
#pragma once

#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_PEOPLE_COLUMNS(X)                                                                       \
  X(Name) X(EmailAddr) X(TelNum) X(FaxNum) X(PostAddr) X(Language) X(Comment) X(Site) X(SiteAdmin) \
  X(ServerAdm) X(Password) X(WhatSites)

class tovel_People {
 public:
  enum Column : size_t { TOVEL_PEOPLE_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  tovel_People();

  TOVEL_PEOPLE_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // Every non-empty column; the map is not emptied first. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // Name only from a non-empty entry, every other column always (absent: empty).
  tovel_result setAll(const tovel_StringMap& Fields);
  // Name and Site non-empty.
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;
  // Empties every column and the changed set.
  void clear();

  // Failure when VerifyFields fails or the storage refuses the row.
  tovel_result createNew();
  tovel_result retrieveFromName();
  // The first live row with the EmailAddr set; an empty address fails at once.
  tovel_result retrieveFromEmailAddr();
  // The login check over the Name, EmailAddr and Password set: the first live
  // row with that address and password, else with that name and password, is
  // loaded. An empty password fails without a query; on failure the object
  // keeps its values.
  tovel_result retrievePasswordAndNameOrEmail();
  tovel_result deleteFromName();
  tovel_result updateDatabase();

  // The Names of the Site set, in Name order, appended; failure without a
  // Site or without such people.
  tovel_result fetchAllNames(tovel_StringList& AllPeople);
  // Every Name in Name order (the list is emptied first); failure for an empty table.
  tovel_result fetchEveryName(tovel_StringList& AllPeople);
  // Name -> EmailAddr of every row; failure for an empty table, the map then as it was.
  tovel_result fetchAllNamesAndEmailAddr(tovel_StringMap& NamesAndEmailAddr);

  // The default administrator of a new database: "Admin" of site "all", a
  // server administrator with the caller's password. Failure when the row
  // could not be stored.
  tovel_result MakeDefaultsForPeopleTable(const std::string& password);

 private:
  // Loads the fetched row; the object then holds the stored person.
  void load(const tovel_StringMap& FieldValues);

  tovel_Row row_;
};
