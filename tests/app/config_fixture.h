// A program directory of its own for each test, holding a link to the built
// tovel and a database with a config table; tovel runs there as a child
// process and the config rows are read back by python3-dbfread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../db/storage_fixture.h"
#include "tests/support/host_advice.h"
#include "tests/support/process.h"

using Rows = std::map<std::string, std::string>;

class ConfigCommands : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    create(Tablefields->config, "config");
    std::filesystem::create_symlink(std::string(TOVEL_BINARY_DIR) + "/tovel", root_ + "/tovel");
  }

  ProcessResult tovel(std::vector<std::string> words) {
    words.insert(words.begin(), root_ + "/tovel");
    ProcessResult r = RunProcess(words);
    r.out = without_host_advice(r.out);
    return r;
  }

  // Key and value of every live config row, as python3-dbfread reads them.
  Rows rows() {
    const std::string script =
        "import sys, dbfread\n"
        "for r in dbfread.DBF(sys.argv[1]):\n"
        "    sys.stdout.write((r['KEY'] or '') + '\\0' + (r['VALUE'] or '') + '\\0')\n";
    ProcessResult read = RunProcess({"/usr/bin/python3", "-c", script, path_of("config") + ".dbf"});
    EXPECT_EQ(read.status, 0) << read.err;
    Rows found;
    for (size_t at = 0; at < read.out.size();) {
      const size_t key_end = read.out.find('\0', at);
      const size_t value_end = read.out.find('\0', key_end + 1);
      if (key_end == std::string::npos || value_end == std::string::npos) break;
      found[read.out.substr(at, key_end - at)] = read.out.substr(key_end + 1, value_end - key_end - 1);
      at = value_end + 1;
    }
    return found;
  }

  std::optional<std::string> stored(const std::string& key) {
    Rows all = rows();
    auto found = all.find(key);
    if (found == all.end()) return std::nullopt;
    return found->second;
  }
};

// The usage message of a command that takes a value.
inline std::string usage(const std::string& what, const std::string& word, const std::string& example) {
  return "You must specify " + what + " after the '" + word + "' command.\n\nFor example: \"tovel " + word + " " +
         example + "\"\n";
}
