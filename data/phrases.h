// tovel_Phrases: the row class of the phrases table, one row per action
// phrase: the text looked for in incoming mail, its scope (Context and Site),
// the part of the message searched (AppliesTo) and what is done when it is
// found. PhraseID is drawn from the "phrases" counter at creation, before the
// six required columns (PhraseID, Phrase, Context, DocTitle, AppliesTo, Site)
// are checked. The scopes are a list's name, "all lists" (every list of the
// Site), "all sites", "responder: " + a RespondID, and the server's e-mail
// name + "@"; Context, Site and AppliesTo compare ignoring case. Every list
// of ids comes in PhraseID order (within each scope for the postings'
// lookup), which the phrase check of incoming mail relies on. Nothing is
// cached: a change applies to the next message. Objects belong to the thread
// that made them.
#pragma once

#include <string>

#include "data/row.h"
#include "data/row_accessors.h"

#define TOVEL_PHRASE_COLUMNS(X) \
  X(PhraseID) X(Phrase) X(Context) X(DocTitle) X(AppliesTo) X(Site) X(PgmBefore) X(PgmAfter) X(Notify) X(Replace)

class tovel_Phrases {
 public:
  enum Column : size_t { TOVEL_PHRASE_COLUMNS(TOVEL_COLUMN_INDEX) kColumnCount };

  tovel_Phrases();

  TOVEL_PHRASE_COLUMNS(TOVEL_COLUMN_ACCESSORS)

  // Every non-empty column; the map is not emptied first. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // PhraseID only from a non-empty entry (not normalised), the rest always.
  tovel_result setAll(const tovel_StringMap& Fields);
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;
  void clear();

  tovel_result createNew();
  tovel_result retrieveFromPhraseID();
  tovel_result deleteFromPhraseID();
  tovel_result updateDatabase();

  // The phrases of a posting to the list named by Context on the site named
  // by Site: the list's own, then the site's "all lists", then "all sites".
  // Refused (the list untouched) without Context or Site; otherwise the list
  // is emptied first, and failure means that no phrase applies.
  tovel_result fetchApplicablePhraseIDs(tovel_StringList& PhraseIDs);
  // The phrases of one auto-responder; the list is emptied first.
  tovel_result fetchResponderPhraseIDs(const std::string& RespondID, tovel_StringList& PhraseIDs);
  // The phrases of mail to the server's own addresses; the list is emptied first.
  tovel_result fetchTovelPhraseIDs(tovel_StringList& PhraseIDs);

  // Listings over the values set, each refused without them; lists are
  // appended to, maps filled; a selection without rows fails.
  tovel_result fetchAllPhraseIDs(tovel_StringList& PhraseIDs);                       // Site
  tovel_result fetchAllPhrases(tovel_StringMap& PhraseIDsAndPhrases);                // Site
  tovel_result fetchAllPhraseIDsAndPhrases(tovel_StringMap& PhraseIDsAndPhrases);    // Context, Site
  tovel_result getAllFromContext(tovel_StringList& PhraseIDs);                       // Context, Site
  tovel_result getAllFromAppliesTo(tovel_StringList& PhraseIDs);                     // AppliesTo, Site

 private:
  // Appends the PhraseIDs of the rows whose Context is `context` (and whose
  // second column equals its value when given), in PhraseID order.
  tovel_result ids_in_scope(const std::string& context, tovel_StringList& PhraseIDs,
                            const std::string* column2 = nullptr, const std::string& value2 = "");

  tovel_Row row_;
};
