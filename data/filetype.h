// tovel_FileType: the filetype table of file formats (FileType, the key;
// Desc; MimeType; MimeSbType; Extensions). No seed rows, and nothing in the
// server reads or writes a row; the class only opens the table and inserts.
#pragma once

#include <string>

#include "data/row.h"

class tovel_FileType {
 public:
  tovel_FileType();

  // Empty texts write assertion lines and are inserted all the same; failure
  // when the insert was refused or a live row has that FileType.
  tovel_result createNew(const std::string& FileType, const std::string& Desc, const std::string& MimeType,
                         const std::string& MimeSbType, const std::string& Extensions);

 private:
  tovel_Row row_;
};
