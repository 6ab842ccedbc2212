// xbase_driver: drives the xbase engine from the command line.
//   xbase_driver create PATH NAME:TYPE:LEN[:DEC] ...
//   xbase_driver append PATH NAME=VALUE ...
//   xbase_driver delete PATH RECNO
//   xbase_driver pack PATH
//   xbase_driver dump PATH
//   xbase_driver index PATH TAG EXPR
//   xbase_driver seek PATH TAG KEY
//   xbase_driver query PATH CONDITION [SORT-EXPR]
// index makes a tag of the table's compound index; seek prints the rows whose
// key in TAG begins with KEY, in tag order; query prints the rows of a
// relation in its order. Both print rows as dump does.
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

#include "xbase/index.h"
#include "xbase/relation.h"
#include "xbase/xbase.h"

namespace {

// One escaped character: raw is the byte as it stands in a value, code the letter written after
// the backslash. Both escape and unescape search this one list, so a pair added to it works in
// both directions as long as its raw and code are each unique.
struct Escape {
  char raw;
  char code;
};
constexpr Escape escapes[] = {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'\\', '\\'}};

// Backslash is itself in the table, which keeps the output unambiguous: a value holding a real
// backslash followed by n comes out as \\n, while a newline comes out as \n.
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

// Decodes in one pass from left to right, so \\n yields a backslash and an n, not a newline. An
// unknown pair such as \x keeps both characters, and a lone backslash at the end is kept too.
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
               "       xbase_driver dump PATH\n"
               "       xbase_driver index PATH TAG EXPR\n"
               "       xbase_driver seek PATH TAG KEY\n"
               "       xbase_driver query PATH CONDITION [SORT-EXPR]\n";
  return 2;
}

// Another process may hold the table for a moment (a pack, a create).
xbase::Status open_table(xbase::Table& t, const std::string& path, xbase::OpenMode mode) {
  // Starting as locked gets the loop to its first attempt.
  xbase::Status s = xbase::Status::locked;
  // Only a locked status is retried; success or another failure ends the loop at once. 50 attempts
  // with a pause of 100000 microseconds after each give up after about 5 seconds, and the caller
  // then gets locked.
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
    // Cuts at each colon and leaves the last piece to the push after the loop: AGE:N:3:0 pushes
    // AGE, N and 3 here and 0 below. A spec without a colon gives one part and is refused by the
    // count check.
    for (size_t colon; (colon = spec.find(':', start)) != std::string::npos; start = colon + 1)
      parts.push_back(spec.substr(start, colon - start));
    parts.push_back(spec.substr(start));
    // The type must be exactly one character, which also makes reading parts[1][0] below valid.
    // All specs are parsed before the table is created, so a malformed one leaves nothing on disk.
    if (parts.size() < 3 || parts.size() > 4 || parts[1].size() != 1) return usage();
    xbase::FieldDef d;
    d.name = parts[0];
    d.type = parts[1][0];
    // Text that does not start with a number becomes 0 here and is handed to create() as such.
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
  // append_start() comes before the set() calls that fill the new row, and append() after them. A
  // bad pair returns before append() is reached. With no pairs at all a row is still appended.
  t.append_start();
  for (const auto& pair : pairs) {
    // Splits at the first equals sign, so the value may contain more of them: NOTE=a=b sets NOTE
    // to a=b.
    size_t eq = pair.find('=');
    if (eq == std::string::npos) return usage();
    std::string name = pair.substr(0, eq);
    s = t.set(name, unescape(pair.substr(eq + 1)));
    if (s != xbase::Status::ok) return fail("field " + name, s);
  }
  s = t.append();
  if (s != xbase::Status::ok) return fail("append", s);
  // The result of close() decides the exit status, so a failure at that point is not passed off as
  // success.
  return t.close() == xbase::Status::ok ? 0 : 1;
}

// Sets the deleted flag on the row that go() made current, so go() has to succeed first. The row
// itself stays in the table.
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

// Opens the table exclusively, where append and delete share it. The memos are compacted only
// after pack() has succeeded, so an error from that second step means the rows are already packed.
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

// One row as dump prints it.
xbase::Status print_row(xbase::Table& t) {
  // The line is built completely before it is written, so a field that cannot be read leaves no
  // partial row in the output.
  std::string value, line = std::to_string(t.recno());
  line += '\t';
  line += t.deleted() ? '*' : ' ';
  for (size_t i = 0; i < t.fields().size(); ++i) {
    xbase::Status s = t.get(int(i), value);
    if (s != xbase::Status::ok) return s;
    // For a value of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so
    // everything is erased. Memo fields (type M) keep their trailing blanks.
    if (t.fields()[i].type != 'M') value.erase(value.find_last_not_of(' ') + 1);
    // Runs after the trailing trim: three blanks and 42 become 42. If the value is already empty,
    // npos as the count erases nothing.
    if (t.fields()[i].type == 'N') value.erase(0, value.find_first_not_of(' '));
    line += '\t';
    line += t.fields()[i].name;
    line += '=';
    line += escape(value);
  }
  line += '\n';
  // Written by length, so a zero byte inside a value does not cut the line short.
  std::fwrite(line.data(), 1, line.size(), stdout);
  return xbase::Status::ok;
}

int dump(const std::string& path) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::read_only);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  // Reaching the end shows as eof() with an ok status. Any other status after the loop is
  // therefore a read error, reported after the rows that were already printed.
  for (s = t.top(); s == xbase::Status::ok && !t.eof(); s = t.skip(1)) {
    s = print_row(t);
    if (s != xbase::Status::ok) return fail("read row " + std::to_string(t.recno()), s);
  }
  if (s != xbase::Status::ok) return fail("read " + path, s);
  return 0;
}

int make_index(const std::string& path, const std::string& tag, const std::string& expression) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::shared);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  s = xbase::create_tag(t, tag, expression);
  if (s != xbase::Status::ok) return fail("index " + tag, s);
  return t.close() == xbase::Status::ok ? 0 : 1;
}

int seek(const std::string& path, const std::string& tag, const std::string& key) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::read_only);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  // The order is tied to t: seek and seek_next move the table's current row, which print_row then
  // reads through t.
  xbase::Order order(t);
  s = order.select(tag);
  if (s != xbase::Status::ok) return fail("tag " + tag, s);
  bool found = false;
  // The key is passed again to seek_next so that it can tell when the matches end, which it
  // reports by clearing found. A key without a match prints nothing.
  for (s = order.seek(key, found); s == xbase::Status::ok && found; s = order.seek_next(key, found)) {
    s = print_row(t);
    if (s != xbase::Status::ok) return fail("read row", s);
  }
  return 0;
}

int query(const std::string& path, const std::string& condition, const std::string& sort) {
  xbase::Table t;
  xbase::Status s = open_table(t, path, xbase::OpenMode::read_only);
  if (s != xbase::Status::ok) return fail("open " + path, s);
  // Table, order and relation are built each on the one before, so this order of declaration also
  // destroys them in reverse, the relation first.
  xbase::Order order(t);
  xbase::Relation r(order);
  s = r.set_query(condition);
  // Skipped when the condition was refused, so r.error() below speaks of the step that failed
  // first.
  if (s == xbase::Status::ok) s = r.set_sort(sort);
  if (s != xbase::Status::ok) {
    std::cerr << "xbase_driver: bad relation: " << r.error() << "\n";
    return 1;
  }
  for (s = r.top(); s == xbase::Status::ok; s = r.skip(1)) {
    s = print_row(t);
    if (s != xbase::Status::ok) return fail("read row", s);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Guarantees argv[1] and argv[2]. With exactly three arguments rest is an empty vector.
  if (argc < 3) return usage();
  std::string command = argv[1], path = argv[2];
  std::vector<std::string> rest(argv + 3, argv + argc);
  // Each command also tests its number of arguments; a wrong number matches none of these lines
  // and ends in usage() with status 2.
  if (command == "create" && !rest.empty()) return create(path, rest);
  if (command == "append") return append(path, rest);
  if (command == "delete" && rest.size() == 1) return remove_row(path, rest[0]);
  if (command == "pack" && rest.empty()) return pack(path);
  if (command == "dump" && rest.empty()) return dump(path);
  if (command == "index" && rest.size() == 2) return make_index(path, rest[0], rest[1]);
  if (command == "seek" && rest.size() == 2) return seek(path, rest[0], rest[1]);
  if (command == "query" && (rest.size() == 1 || rest.size() == 2)) return query(path, rest[0], rest.size() == 2 ? rest[1] : "");
  return usage();
}
