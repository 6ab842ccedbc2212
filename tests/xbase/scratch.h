// A scratch directory per test, removed afterwards, and the small table
// definition most engine tests share.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "xbase/xbase.h"

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xbase_test_XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<xbase::FieldDef> sample_fields() {
  return {{"Name", 'C', 20, 0}, {"Age", 'N', 5, 0}, {"Born", 'D', 8, 0},
          {"Ok", 'L', 1, 0},    {"Note", 'M', 10, 0}};
}

inline std::string trim_right(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}
