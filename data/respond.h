// tovel_Respond: the row class of the respond table, one row per
// auto-responder: the local part it answers at (EmailAddr), the document it
// mails back, its site and list, the programs run around the reply and the
// addresses told. RespondID is drawn from the "respond" counter at creation,
// before the required columns (RespondID, EmailAddr, DocTitle) are checked,
// and is used as given elsewhere. Responders of one address come in RespondID
// order, which incoming mail relies on for the first one. An object that
// created, changed or deleted a row reloads the server cache's command
// addresses once when destroyed; so a new responder is answered from the
// moment its object is gone. Objects belong to the thread that made them.
#pragma once

#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_RESPOND_COLUMNS(X) \
  X(RespondID) X(EmailAddr) X(DocTitle) X(Site) X(List) X(PgmBefore) X(PgmAfter) X(Notify)

class tovel_Respond {
 public:
  enum Column : size_t { TOVEL_RESPOND_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  tovel_Respond();
  ~tovel_Respond();

  TOVEL_RESPOND_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // Every non-empty column; the map is not emptied first. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // RespondID only from a non-empty entry, the other columns always.
  tovel_result setAll(const tovel_StringMap& Fields);
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;
  void clear();

  tovel_result createNew();
  tovel_result retrieveFromRespondID();
  tovel_result deleteFromRespondID();
  tovel_result updateDatabase();

  // Every RespondID, in RespondID order.
  tovel_result fetchAllRespondIDs(tovel_StringList& RespondIDs);
  // RespondID -> EmailAddr of every row; failure on an empty table.
  tovel_result fetchAllRespond(tovel_StringMap& RespondIDsAndEmailAddr);
  // RespondID -> EmailAddr of the rows of the Site set.
  tovel_result getAllIDTextBySite(tovel_StringMap& RespondIDsAndText);
  // The same selection by Site (the List column is not consulted); refused
  // without a Site.
  tovel_result getAllIDTextByList(tovel_StringMap& RespondIDsAndText);
  // The RespondIDs of the rows whose EmailAddr is the one set (case ignored),
  // appended in RespondID order; refused without an EmailAddr.
  tovel_result getAllFromEmailAddr(tovel_StringList& RespondIDs);

  // What a destroyed object that changed rows refreshes
  // (Cache->refreshCommandAddresses); tests count the calls here.
  static tovel_result (*RefreshAfterChange)();

 private:
  tovel_Row row_;
};
