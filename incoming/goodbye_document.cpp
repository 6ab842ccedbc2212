/*
 * Reads the list's row, then loads the copy of its goodbye title into the caller's document, which
 * is left untouched when the result is none_named.
 */
#include "incoming/goodbye_document.h"

#include "data/lists.h"

goodbye_document FindGoodbyeDocument(const std::string& list, const std::string& address, tovel_Docs& document) {
  tovel_Lists row;
  row.setName(list);
  if (row.retrieveFromName() != tovel_success || row.getGoodbye().empty()) return goodbye_document::none_named;
  document.setTitle(row.getGoodbye());
  return document.getBestDocumentForTopDomain(address) == tovel_success ? goodbye_document::found
                                                                         : goodbye_document::missing;
}
