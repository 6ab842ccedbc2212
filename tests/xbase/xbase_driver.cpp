// xbase_driver: drives the xbase engine from the command line.
//   xbase_driver create PATH NAME:TYPE:LEN[:DEC] ...
//   xbase_driver append PATH NAME=VALUE ...
//   xbase_driver delete PATH RECNO
//   xbase_driver pack PATH
//   xbase_driver dump PATH
// dump prints one line per row: record number, deleted flag ('*' or blank)
// and NAME=VALUE pairs, all separated by TAB; values lose trailing blanks
// (numbers their leading ones too) and
// newline, carriage return, TAB and backslash are written as \n \r \t \\.
// append reads its values with the same escapes. Exit status 0 on success.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "xbase/xbase.h"

namespace {

struct Escape {
  char raw;
  char code;
};
constexpr Escape escapes[] = {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\\', '\\'}};

std::string escape(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    bool done = false;
    for (const auto& e : escapes)
      if (c == e.raw) {
        out += '\\';
        out += e.code;
        done = true;
      }
    if (!done) out += c;
  }
  return out;
}

std::string unescape(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\\' && i + 1 < in.size()) {
      bool done = false;
      for (const auto& e : escapes)
        if (in[i + 1] == e.code) {
          out += e.raw;
          done = true;
        }
      if (done) {
        ++i;
        continue;
      }
    }
    out += in[i];
  }
  return out;
}

int fail(const std::string& what, xbase::Status s) {
  std::cerr << "xbase_driver: " << what << ": " << xbase::status_text(s) << "\n";
  return 1;
}

int usage() {
  std::cerr << "usage: xbase_driver create PATH NAME:TYPE:LEN[:DEC] ...\n"
               "       xbase_driver append PATH NAME=VALUE ...\n"
               "       xbase_driver delete PATH RECNO\n"
               "       xbase_driver pack PATH\n"
               "       xbase_driver dump PATH\n";
  return 2;
}

// Another process may hold the table for a moment (a pack, a create).
xbase::Status open_table(xbase::Table& t, const std::string& path, xbase::OpenMode mode) {
  xbase::Status s = xbase::Status::locked;
  for (int attempt = 0; attempt < 50 && s == xbase::Status::locked; ++attempt) {
    s = t.open(path, mode);
    if (s == xbase::Status::locked) usleep(100000);
  }
  return s;
}

int create(const std::string& path, const std::vector<std::string>& specs) {
  std::vector<xbase::FieldDef> defs;
  for (const auto& spec : specs) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t colon; (colon = spec.find(':', start)) != std::string::npos; start = colon + 1)
      parts.push_back(spec.substr(start, colon - start));
    parts.push_back(spec.substr(start));
    if (parts.size() < 3 || parts.size() > 4 || parts[1].size() != 1) return usage();
    xbase::FieldDef d;
    d.name = parts[0];
    d.type = parts[1][0];
    d.length = uint32_t(std::strtoul(parts[2].c_str(), nullptr, 10));
    if (parts.size() == 4) d.decimals = uint32_t(std::strtoul(parts[3].c_str(), nullptr, 10));
    defs.push_back(d);
  }
  xbase::Table t;
  xbase::Status s = t.create(path, defs);
  if (s != xbase::Status::ok) return fail("create " + path, s);
  return t.close() == xbase::Status::ok ? 0 : 1;
}

int append(const std::string& path, const std::vector<std::string>& pairs) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::shared);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  t.append_start();
  for (const auto& pair : pairs) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return usage();
    std::string name = pair.substr(0, eq);
    s = t.set(name, unescape(pair.substr(eq + 1)));
    if (s != xbase::Status::ok) return fail("field " + name, s);
  }
  s = t.append();
  if (s != xbase::Status::ok) return fail("append", s);
  return t.close() == xbase::Status::ok ? 0 : 1;
}

int remove_row(const std::string& path, const std::string& recno) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::shared);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  s = t.go(uint32_t(std::strtoul(recno.c_str(), nullptr, 10)));
  if (s != xbase::Status::ok) return fail("go " + recno, s);
  s = t.set_deleted(true);
  if (s != xbase::Status::ok) return fail("delete", s);
  return t.close() == xbase::Status::ok ? 0 : 1;
}

int pack(const std::string& path) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::exclusive);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  s = t.pack();
  if (s != xbase::Status::ok) return fail("pack", s);
  s = t.compact_memos();
  if (s != xbase::Status::ok) return fail("compact memos", s);
  return t.close() == xbase::Status::ok ? 0 : 1;
}

int dump(const std::string& path) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::read_only);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  std::string value, line;
  for (s = t.top(); s == xbase::Status::ok && !t.eof(); s = t.skip(1)) {
    line = std::to_string(t.recno());
    line += '\t';
    line += t.deleted() ? '*' : ' ';
    for (size_t i = 0; i < t.fields().size(); ++i) {
      s = t.get(int(i), value);
      if (s != xbase::Status::ok) return fail("read row " + std::to_string(t.recno()), s);
      if (t.fields()[i].type != 'M') value.erase(value.find_last_not_of(' ') + 1);
      if (t.fields()[i].type == 'N') value.erase(0, value.find_first_not_of(' '));
      line += '\t';
      line += t.fields()[i].name;
      line += '=';
      line += escape(value);
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  if (s != xbase::Status::ok) return fail("read " + path, s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1], path = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  if (command == "create" && !rest.empty()) return create(path, rest);
  if (command == "append") return append(path, rest);
  if (command == "delete" && rest.size() == 1) return remove_row(path, rest[0]);
  if (command == "pack" && rest.empty()) return pack(path);
  if (command == "dump" && rest.empty()) return dump(path);
  return usage();
}
