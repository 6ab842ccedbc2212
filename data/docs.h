// tovel_Docs: the row class of the docs table, the stored documents that the
// server mails (welcome, goodbye and confirmation texts, responder answers)
// and that the web interface edits. A document has a number (DocID, from the
// "docs" counter) and a Title that exists in one or more Languages.
//
// The mail side sets a title and asks getBestDocumentForTopDomain for the
// copy in the first language of the recipient's country (by the address's
// net code, languages by priority, then English, then any copy). Answers are
// kept in the process-wide document cache, which every create, update and
// delete through this class empties whole; a lookup that missed saves its
// answer only when the cache was not emptied meanwhile, and a net code that
// names no country is saved under the key of no code, so outside addresses
// cannot grow the cache. Failures are reported by the result alone.
//
// An update writes into the row that this object's last create or table read
// loaded, or positions on the row of its DocID first. Objects belong to the
// thread that made them.
#pragma once

#include <cstdint>
#include <string>

#include "data/row.h"

class tovel_Docs {
 public:
  tovel_Docs();

  // Leading blanks and zeros removed; 50 characters or more write an assertion line.
  tovel_result setDocID(const std::string& DocID);
  tovel_result setTitle(const std::string& Title);
  tovel_result setLanguage(const std::string& Language);
  tovel_result setDocType(const std::string& DocType);
  tovel_result setBody(const std::string& Body);
  tovel_result setNativTitle(const std::string& NativTitle);
  tovel_result setAuthor(const std::string& Author);
  tovel_result setCreated(const std::string& Created);
  tovel_result setModified(const std::string& Modified);
  tovel_result setModifier(const std::string& Modifier);
  tovel_result setSite(const std::string& Site);
  tovel_result setHdrAdd(const std::string& HdrAdd);
  const std::string& getDocID() const;
  const std::string& getTitle() const;
  const std::string& getLanguage() const;
  const std::string& getDocType() const;
  const std::string& getBody() const;
  const std::string& getNativTitle() const;
  const std::string& getAuthor() const;
  const std::string& getCreated() const;
  const std::string& getModified() const;
  const std::string& getModifier() const;
  const std::string& getSite() const;
  const std::string& getHdrAdd() const;

  // All twelve columns, empty ones too. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // DocID only from a non-empty entry; the other eleven always (absent is empty).
  tovel_result setAll(const tovel_StringMap& Fields);
  // Title, Language, DocType, Body, NativTitle, Author and Site non-empty.
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;

  // Takes the next DocID (used up even when the document is refused), stores
  // today as Created, checks the fields and inserts; failure when refused.
  tovel_result createNew();
  tovel_result updateDatabase();
  tovel_result PositionDatabaseCursorToDocument();

  tovel_result getDocumentByDocID();
  tovel_result getDocumentByTitleAndLanguage();
  tovel_result deleteDocumentByDocID();
  tovel_result deleteDocumentByTitleAndLanguage();

  // The documents of the Site set (and of the DocType set, where named).
  tovel_result fetchAllDocTitles(tovel_StringList& AllDocTitles);
  tovel_result fetchAllDocTitlesID(tovel_StringList& AllDocIDs);
  tovel_result fetchAllTitlesAndNativTitles(tovel_StringMap& TitlesAndNativTitles);
  tovel_result fetchAllNativTitlesAndTitles(tovel_StringMap& NativTitlesAndTitles);
  // DocID -> "DocType: Title (Language)"; the map is emptied first.
  tovel_result fetchAllDocIDLangTitle(tovel_StringMap& DocIDLangTitle);
  tovel_result getAllIDNativTitlesByDocType(tovel_StringMap& IDNativTitles);
  tovel_result getAllIDTitlesByDocType(tovel_StringMap& IDTitles);
  tovel_result getAllNativTitlesByDocType(tovel_StringList& NativTitles);
  tovel_result getAllTitlesByDocType(tovel_StringList& Titles);

  // The best copy of the Title set for a recipient address (see above).
  tovel_result getBestDocumentForTopDomain(const std::string& Address);
  tovel_result getCachedBestDocumentForTopDomain(const std::string& Title, const std::string& Address);
  // The text after the last ".", at most 50 characters; false (Code
  // untouched) when there is no "." or it ends the text.
  static tovel_result ExtractNetCode(const std::string& Text, std::string& Code);
  tovel_result CachedDocLookup(const std::string& Title, const std::string& NetCode);
  tovel_result CachedDocSave(const std::string& Title, const std::string& NetCode);
  static void CachedDocEraseAll();
  // "Doc info ..." lines of the cache's lookups and size.
  static std::string getStats();

 private:
  // The table scans move the cursor: afterwards the object stands on no row.
  tovel_result list_by_site(const std::string& sort_and_dest, tovel_StringList& out, const char* when_empty);
  tovel_result pairs_by_site(const std::string& first, const std::string& second, tovel_StringMap& out,
                             const char* when_empty);
  tovel_result list_by_type(const std::string& sort_and_dest, tovel_StringList& out);
  tovel_result pairs_by_type(const std::string& first, const std::string& second, tovel_StringMap& out);
  // Loads a row read from the table; the changed set is emptied.
  void load(const tovel_StringMap& row);
  // The candidate languages of an address and the net code its answer is saved under.
  void candidate_languages(const std::string& Address, tovel_StringList& languages, std::string& save_code);

  tovel_Row row_;
  // The cache's generation when this object's last lookup missed.
  uint64_t miss_generation_ = 0;
};
