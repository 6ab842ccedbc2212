/*
 * Checks the five texts of a file format, copies them into a row object and inserts that row
 * unless its FileType is already taken.
 */
#include "data/filetype.h"

#include "foundation/debug.h"
#include "foundation/vocab.h"

namespace {

// The trailing 0 is the position of the key, FileType, in the column list.
const tovel_RowShape kFileTypeShape{"filetype",
                                    &tovel_Tablefields::filetype,
                                    {&str.filetype.FileType, &str.filetype.Desc, &str.filetype.MimeType,
                                     &str.filetype.MimeSbType, &str.filetype.Extensions},
                                    0};

}  // namespace

tovel_FileType::tovel_FileType() : row_(kFileTypeShape) {}

tovel_result tovel_FileType::createNew(const std::string& FileType, const std::string& Desc,
                                       const std::string& MimeType, const std::string& MimeSbType,
                                       const std::string& Extensions) {
  // Both arrays follow the column order of kFileTypeShape. The loop below runs to the shape's
  // column count, so a column added there needs an entry in each array, or the index runs past
  // their five elements.
  const std::string* values[] = {&FileType, &Desc, &MimeType, &MimeSbType, &Extensions};
  const char* const empty_checks[] = {"FileType.size() > 0", "Desc.size() > 0", "MimeType.size() > 0",
                                      "MimeSbType.size() > 0", "Extensions.size() > 0"};
  for (size_t column = 0; column < kFileTypeShape.columns.size(); ++column) {
    if (values[column]->empty()) tovel_assertion_failed(empty_checks[column], __FILE__, __LINE__);
    row_.assign(column, *values[column]);
  }
  TOVEL_TRACE("Creating new document");
  tovel_StringMap Fields;
  row_.get_all(Fields, true);
  return row_.insert_unique(Fields);
}
