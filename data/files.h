// tovel_Files: the row class of the files table, files kept whole in the
// database for a mailing list: Title (the key), List, Filename, Format,
// Contrib (a date), Data (the content), ReadPerm and WritePerm. The server
// never interprets a stored file; the web interface's file family is its
// only user. A create refuses a Title that a live row already has. An update
// writes the changed columns into the row that this object's last retrieve
// or create loaded.
#pragma once

#include <string>

#include "data/row.h"

class tovel_Files {
 public:
  tovel_Files();

  tovel_result setTitle(const std::string& Title);
  tovel_result setList(const std::string& List);
  tovel_result setFilename(const std::string& Filename);
  tovel_result setFormat(const std::string& Format);
  tovel_result setData(const std::string& Data);
  tovel_result setContrib(const std::string& Contrib);
  tovel_result setReadPerm(const std::string& ReadPerm);
  tovel_result setWritePerm(const std::string& WritePerm);
  const std::string& getTitle() const;
  const std::string& getList() const;
  const std::string& getFilename() const;
  const std::string& getFormat() const;
  const std::string& getData() const;
  const std::string& getContrib() const;
  const std::string& getReadPerm() const;
  const std::string& getWritePerm() const;

  // The non-empty columns, into the caller's map. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // All eight columns (absent is empty), each marked changed.
  tovel_result setAll(const tovel_StringMap& Fields);
  // Title, List, Filename, Format and Data non-empty.
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;

  tovel_result createNew();
  // Loads the file of the Title set, found whatever its letter case.
  tovel_result retrieveFromTitle();
  tovel_result deleteFromTitle();
  tovel_result updateDatabase();

  // The Titles of the List set, in Title order; failure for a list without files.
  tovel_result getAllFilesForList(tovel_StringList& Titles);
  // Every Title, in Title order; failure for a table without files.
  tovel_result getAllFiles(tovel_StringList& AllTitles);

 private:
  tovel_Row row_;
};
