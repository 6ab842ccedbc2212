// The dBASE expression language: lexer, recursive-descent parser with type
// checks, and the evaluator over record images.
#include "xbase/expr.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace xbase {

// The trailing underscores are needed because not, and and or are reserved words in C++.
enum class Kind : uint8_t { field, text, number, logical, upper, dtos, concat, negate, not_, and_, or_, compare };

// One node of a compiled expression. Literals and fields have no children, UPPER, DTOS, negate and
// not_ use a alone, and concat, and_, or_ and compare use both. The evaluator follows those
// pointers without a null check, so the parser must set them for each kind it makes.
struct ExprNode {
  Kind kind = Kind::logical;
  ExprType type = ExprType::logical;
  CompareOp op = CompareOp::eq;
  uint32_t offset = 0;   // field
  uint32_t length = 0;   // field width, or a text result's length
  std::string name;      // field
  std::string text;      // text literal
  double number = 0;
  bool logical = false;
  std::unique_ptr<ExprNode> a, b;
  // Holds the bytes that UPPER and + produce, so eval_text can return a view. The view stays good
  // until the same node is evaluated again; being written through a const node, it is also why two
  // threads cannot share an expression.
  mutable std::string scratch;
};

namespace {

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// ---- lexer --------------------------------------------------------------

enum class Tok : uint8_t { end, ident, text, number, t, f, and_, or_, not_, lparen, rparen, comma, plus, minus, op };

struct Token {
  Tok kind = Tok::end;
  std::string text;  // identifier (upper case) or literal text
  double number = 0;
  CompareOp op = CompareOp::eq;
};

struct DotWord {
  const char* word;
  Tok kind;
};
constexpr DotWord dot_words[] = {{"T", Tok::t}, {"F", Tok::f}, {"AND", Tok::and_}, {"OR", Tok::or_}, {"NOT", Tok::not_}};

struct OpWord {
  const char* text;
  CompareOp op;
};
// Longest first, so that <= is not read as < followed by =.
constexpr OpWord op_words[] = {{"==", CompareOp::exact}, {"<>", CompareOp::ne}, {"<=", CompareOp::le},
                               {">=", CompareOp::ge},    {"#", CompareOp::ne},  {"=", CompareOp::eq},
                               {"<", CompareOp::lt},     {">", CompareOp::gt}};

// Hands out one token per call and moves i_ past it. The end of the text is a token, not a
// failure, and asking again gives the end again.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  bool next(Token& t, std::string& error) {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    t = Token();
    if (i_ >= s_.size()) return true;
    char c = s_[i_];
    if (c == '\'' || c == '"') return quoted(t, error);
    // A dot starts a number only when a digit follows, so .5 is a number while .T. goes on to
    // dot_word. The cast to unsigned char matters because the ctype functions are undefined for
    // negative values.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1]))))
      return number(t);
    if (c == '.') return dot_word(t, error);
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = i_;
      while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
      t.kind = Tok::ident;
      // Identifiers are folded to upper case here, which is why field names and function names
      // later match by plain comparison.
      for (size_t k = start; k < i_; ++k) t.text += upper_ascii(s_[k]);
      return true;
    }
    struct Single { char c; Tok kind; };
    static constexpr Single singles[] = {{'(', Tok::lparen}, {')', Tok::rparen}, {',', Tok::comma},
                                         {'+', Tok::plus},   {'-', Tok::minus}};
    for (const Single& one : singles)
      if (c == one.c) {
        ++i_;
        t.kind = one.kind;
        return true;
      }
    for (const OpWord& w : op_words) {
      size_t n = std::strlen(w.text);
      // substr cuts the count at the end of the text, so a two-character operator can be tried on
      // the last character without reading past it.
      if (s_.substr(i_, n) == w.text) {
        i_ += n;
        t.kind = Tok::op;
        t.op = w.op;
        return true;
      }
    }
    error = std::string("unexpected character '") + c + "'";
    return false;
  }

 private:
  // The literal runs to the next quote of the same kind and there is no escape. It may hold the
  // other kind of quote, so a value with both must be joined from pieces, as in 'it'+"'"+'s'.
  bool quoted(Token& t, std::string& error) {
    char q = s_[i_++];
    size_t close = s_.find(q, i_);
    if (close == std::string_view::npos) {
      error = "unterminated literal";
      return false;
    }
    t.kind = Tok::text;
    t.text = std::string(s_.substr(i_, close - i_));
    i_ = close + 1;
    return true;
  }
  bool number(Token& t) {
    size_t start = i_;
    while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    // A dot followed by a letter belongs to a dot word and is left alone. In 1.AND. the number is
    // 1 and .AND. comes next, while 1.5 and a closing 1. take the dot in.
    if (i_ < s_.size() && s_[i_] == '.' && !(i_ + 1 < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_ + 1])))) {
      ++i_;
      while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    t.kind = Tok::number;
    t.number = parse_number(s_.substr(start, i_ - start));
    return true;
  }
  // The whole word between the two dots must match the table in either case, so .t. is accepted
  // and .TRUE. is not.
  bool dot_word(Token& t, std::string& error) {
    size_t close = s_.find('.', i_ + 1);
    if (close != std::string_view::npos) {
      std::string word;
      for (size_t k = i_ + 1; k < close; ++k) word += upper_ascii(s_[k]);
      for (const DotWord& w : dot_words)
        if (word == w.word) {
          t.kind = w.kind;
          i_ = close + 1;
          return true;
        }
    }
    error = "unknown dot word";
    return false;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// ---- parser -------------------------------------------------------------

using NodePtr = std::unique_ptr<ExprNode>;

NodePtr make(Kind kind, ExprType type) {
  auto n = std::make_unique<ExprNode>();
  n->kind = kind;
  n->type = type;
  return n;
}

// Recursive descent with one token of lookahead in tok_. From loosest to tightest the levels are
// .OR., .AND., .NOT., comparison, +, unary minus and primary. Each method starts with tok_ on its
// first token and leaves it on the first one it did not use; a null result means failure with the
// reason in error_.
class Parser {
 public:
  Parser(std::string_view text, const std::vector<ExprColumn>& columns, std::string& error)
      : lex_(text), columns_(columns), error_(error) {}

  NodePtr parse() {
    if (!advance()) return nullptr;
    NodePtr n = or_expr();
    // Each level stops at a token it does not know, so leftovers surface here. In 5 - 3 the sum
    // ends after 5, since minus is only a prefix, and the rest is refused.
    if (n && tok_.kind != Tok::end) return fail("unexpected text after the expression");
    return n;
  }

 private:
  bool advance() { return lex_.next(tok_, error_); }
  NodePtr fail(const std::string& why) {
    // The first reason wins, so a lexer message is not covered by a later, vaguer one. This relies
    // on error_ being empty when parsing starts.
    if (error_.empty()) error_ = why;
    return nullptr;
  }
  bool expect_type(const NodePtr& n, ExprType t, const char* what) {
    if (n->type == t) return true;
    fail(std::string(what));
    return false;
  }

  // Builds a left-leaning tree: A .AND. B .AND. C becomes (A .AND. B) .AND. C. Types are checked
  // only when an operator is present, because a lone operand of any type must pass through to the
  // level above.
  NodePtr binary_logical(Tok tok, Kind kind, NodePtr (Parser::*operand)()) {
    NodePtr left = (this->*operand)();
    while (left && tok_.kind == tok) {
      if (!one_more_operator()) return nullptr;
      if (!advance()) return nullptr;
      NodePtr right = (this->*operand)();
      if (!right) return nullptr;
      if (!expect_type(left, ExprType::logical, "logical operands expected") ||
          !expect_type(right, ExprType::logical, "logical operands expected"))
        return nullptr;
      NodePtr n = make(kind, ExprType::logical);
      n->a = std::move(left);
      n->b = std::move(right);
      left = std::move(n);
    }
    return left;
  }
  // Every nested expression (brackets, function arguments, .NOT. and unary
  // minus chains) goes one level deeper; text from outside must not be able
  // to exhaust the stack, here or when the tree is evaluated and freed.
  struct Deeper {
    explicit Deeper(Parser& p) : p_(p) { ++p_.depth_; }
    ~Deeper() { --p_.depth_; }
    bool too_deep() const { return p_.depth_ > kMaxNesting; }
    Parser& p_;
  };
  // The outermost or_expr already takes one level, so 99 brackets inside each other pass and the
  // 100th fails.
  static constexpr int kMaxNesting = 100;
  // A chain of binary operators makes a tree as deep as the chain is long.
  // The longest the storage layer writes is a quoted value split at its
  // quote characters, a few hundred pieces at most.
  static constexpr int kMaxOperators = 4096;
  // Counts over the whole expression and is never lowered, unlike depth_. Comparisons need no
  // count because they do not chain.
  bool one_more_operator() {
    if (++operators_ <= kMaxOperators) return true;
    fail("expression has too many operators");
    return false;
  }

  NodePtr or_expr() {
    Deeper level(*this);
    if (level.too_deep()) return fail("expression nested too deeply");
    return binary_logical(Tok::or_, Kind::or_, &Parser::and_expr);
  }
  NodePtr and_expr() { return binary_logical(Tok::and_, Kind::and_, &Parser::not_expr); }

  // The operand is another not_expr, which reaches down to comparisons, so .NOT. A = B means .NOT.
  // (A = B).
  NodePtr not_expr() {
    if (tok_.kind != Tok::not_) return compare_expr();
    Deeper level(*this);
    if (level.too_deep()) return fail("expression nested too deeply");
    if (!advance()) return nullptr;
    NodePtr inner = not_expr();
    if (!inner || !expect_type(inner, ExprType::logical, ".NOT. needs a logical")) return nullptr;
    NodePtr n = make(Kind::not_, ExprType::logical);
    n->a = std::move(inner);
    return n;
  }

  NodePtr compare_expr() {
    NodePtr left = sum_expr();
    // At most one comparison is taken at this level. In A = B = C the second operator stays in
    // tok_ and the caller rejects it.
    if (!left || tok_.kind != Tok::op) return left;
    CompareOp op = tok_.op;
    if (!advance()) return nullptr;
    NodePtr right = sum_expr();
    if (!right) return nullptr;
    // With both sides of one type, the evaluator can choose the way to compare from the left side
    // alone.
    if (left->type != right->type) return fail("compared values differ in type");
    if (left->type == ExprType::logical && op != CompareOp::eq && op != CompareOp::ne && op != CompareOp::exact)
      return fail("logical values compare only for equality");
    NodePtr n = make(Kind::compare, ExprType::logical);
    n->op = op;
    n->a = std::move(left);
    n->b = std::move(right);
    return n;
  }

  NodePtr sum_expr() {
    NodePtr left = unary();
    while (left && tok_.kind == Tok::plus) {
      if (!one_more_operator()) return nullptr;
      if (!advance()) return nullptr;
      NodePtr right = unary();
      if (!right) return nullptr;
      if (!expect_type(left, ExprType::text, "+ joins texts only") ||
          !expect_type(right, ExprType::text, "+ joins texts only"))
        return nullptr;
      NodePtr n = make(Kind::concat, ExprType::text);
      // The result's length is fixed at compile time from the widths: a field of 10 joined to one
      // of 5 gives 15 for each record, blanks included.
      n->length = left->length + right->length;
      n->a = std::move(left);
      n->b = std::move(right);
      left = std::move(n);
    }
    return left;
  }

  NodePtr unary() {
    if (tok_.kind != Tok::minus) return primary();
    Deeper level(*this);
    if (level.too_deep()) return fail("expression nested too deeply");
    if (!advance()) return nullptr;
    NodePtr inner = unary();
    if (!inner || !expect_type(inner, ExprType::number, "unary minus needs a number")) return nullptr;
    NodePtr n = make(Kind::negate, ExprType::number);
    n->a = std::move(inner);
    return n;
  }

  NodePtr primary() {
    // A copy is needed because advance() overwrites tok_ while the token's text or number is still
    // in use.
    Token t = tok_;
    switch (t.kind) {
      case Tok::lparen: {
        if (!advance()) return nullptr;
        NodePtr inner = or_expr();
        if (!inner) return nullptr;
        if (tok_.kind != Tok::rparen) return fail("expected )");
        if (!advance()) return nullptr;
        return inner;
      }
      case Tok::text: {
        NodePtr n = make(Kind::text, ExprType::text);
        n->text = t.text;
        n->length = uint32_t(t.text.size());
        return advance() ? std::move(n) : nullptr;
      }
      case Tok::number: {
        NodePtr n = make(Kind::number, ExprType::number);
        n->number = t.number;
        return advance() ? std::move(n) : nullptr;
      }
      case Tok::t:
      case Tok::f: {
        NodePtr n = make(Kind::logical, ExprType::logical);
        n->logical = t.kind == Tok::t;
        return advance() ? std::move(n) : nullptr;
      }
      case Tok::ident:
        if (!advance()) return nullptr;
        // Only the next token tells a function from a column, so a column named UPPER still works
        // where no bracket follows.
        if (tok_.kind == Tok::lparen) return call(t.text);
        return field(t.text);
      case Tok::end:
        return fail("expression ends too early");
      default:
        return fail("unexpected operator");
    }
  }

  NodePtr field(const std::string& name) {
    for (const ExprColumn& c : columns_) {
      // The lexer gives upper case names and this comparison is exact, so the columns passed in
      // must have upper case names too.
      if (c.name != name) continue;
      static constexpr struct { char column; ExprType type; } types[] = {
          {'C', ExprType::text}, {'N', ExprType::number}, {'F', ExprType::number},
          {'D', ExprType::date}, {'L', ExprType::logical}};
      for (const auto& ty : types)
        if (ty.column == c.type) {
          NodePtr n = make(Kind::field, ty.type);
          n->name = name;
          n->offset = c.offset;
          n->length = c.length;
          return n;
        }
      // The column exists but its type has no value here, as with M, so it gets its own message
      // instead of being reported as unknown.
      return fail("column " + name + " cannot be evaluated");
    }
    return fail("unknown column " + name);
  }

  NodePtr call(const std::string& name) {
    struct Function { const char* name; Kind kind; ExprType arg; ExprType result; };
    static constexpr Function functions[] = {{"UPPER", Kind::upper, ExprType::text, ExprType::text},
                                             {"DTOS", Kind::dtos, ExprType::date, ExprType::text}};
    if (!advance()) return nullptr;  // the (
    for (const Function& f : functions) {
      if (name != f.name) continue;
      // The argument is a full expression parsed through or_expr, so nested calls count against
      // kMaxNesting as brackets do.
      NodePtr arg = or_expr();
      if (!arg) return nullptr;
      if (tok_.kind != Tok::rparen) return fail("expected ) after the argument of " + name);
      if (!advance()) return nullptr;
      if (!expect_type(arg, f.arg, "wrong argument type")) return nullptr;
      NodePtr n = make(f.kind, f.result);
      // A DTOS result is 8 characters, CCYYMMDD; UPPER changes letters in place and keeps its
      // argument's length.
      n->length = f.kind == Kind::dtos ? 8 : arg->length;
      n->a = std::move(arg);
      return n;
    }
    return fail("unknown function " + name);
  }

  Lexer lex_;
  const std::vector<ExprColumn>& columns_;
  std::string& error_;
  int depth_ = 0;
  int operators_ = 0;
  Token tok_;
};

// ---- evaluation ---------------------------------------------------------

std::string_view field_bytes(const ExprNode& n, std::string_view record) {
  // substr throws when the start lies beyond the end, so this test keeps a short record from
  // raising. Missing bytes then read as an empty field: false, 0 or empty text.
  if (n.offset >= record.size()) return {};
  return record.substr(n.offset, n.length);
}

// Returns a view that may point into the record, a literal or a node's scratch, so it must be used
// or copied before any of these change. Field text keeps its trailing blanks.
std::string_view eval_text(const ExprNode& n, std::string_view record) {
  switch (n.kind) {
    case Kind::field:
      return field_bytes(n, record);
    case Kind::text:
      return n.text;
    case Kind::upper: {
      std::string_view v = eval_text(*n.a, record);
      n.scratch.assign(v.data(), v.size());
      for (char& c : n.scratch) c = upper_ascii(c);
      return n.scratch;
    }
    case Kind::dtos:
      // A date is already stored as CCYYMMDD characters, so DTOS only changes the type the parser
      // sees, not the bytes.
      return eval_text(*n.a, record);
    case Kind::concat: {
      std::string_view l = eval_text(*n.a, record);
      n.scratch.assign(l.data(), l.size());
      std::string_view r = eval_text(*n.b, record);
      n.scratch.append(r.data(), r.size());
      return n.scratch;
    }
    default:
      return {};
  }
}

double eval_number(const ExprNode& n, std::string_view record) {
  switch (n.kind) {
    case Kind::field:
      return parse_number(field_bytes(n, record));
    case Kind::number:
      return n.number;
    case Kind::negate:
      return -eval_number(*n.a, record);
    default:
      return 0;
  }
}

// Turns a three-way result, below, equal or above zero, into the answer for op. For -1, lt, le and
// ne hold. eq and exact are the same here, since compare_text settles the padding of == itself.
bool order_holds(int c, CompareOp op) {
  switch (op) {
    case CompareOp::eq:
    case CompareOp::exact: return c == 0;
    case CompareOp::ne: return c != 0;
    case CompareOp::lt: return c < 0;
    case CompareOp::gt: return c > 0;
    case CompareOp::le: return c <= 0;
    case CompareOp::ge: return c >= 0;
  }
  return false;
}

bool eval_logical(const ExprNode& n, std::string_view record) {
  switch (n.kind) {
    case Kind::field: {
      std::string_view v = field_bytes(n, record);
      return !v.empty() && (v[0] == 'T' || v[0] == 't' || v[0] == 'Y' || v[0] == 'y');
    }
    case Kind::logical:
      return n.logical;
    case Kind::not_:
      return !eval_logical(*n.a, record);
    case Kind::and_:
      // The right side is evaluated only if the left leaves the answer open. Skipping it is
      // harmless because evaluation changes nothing but scratch.
      return eval_logical(*n.a, record) && eval_logical(*n.b, record);
    case Kind::or_:
      return eval_logical(*n.a, record) || eval_logical(*n.b, record);
    case Kind::compare:
      switch (n.a->type) {
        case ExprType::text:
        case ExprType::date: {
          std::string_view l = eval_text(*n.a, record);
          // The left side's view may live in scratch that the right side
          // reuses only when both are the same node, which they never are.
          std::string_view r = eval_text(*n.b, record);
          return compare_text(l, r, n.op);
        }
        case ExprType::number: {
          double l = eval_number(*n.a, record), r = eval_number(*n.b, record);
          return order_holds(l < r ? -1 : (l > r ? 1 : 0), n.op);
        }
        case ExprType::logical: {
          bool l = eval_logical(*n.a, record), r = eval_logical(*n.b, record);
          // The parser lets only =, == and <> reach logical values, so anything other than ne
          // means equality.
          return (n.op == CompareOp::ne) ? l != r : l == r;
        }
      }
      return false;
    default:
      return false;
  }
}

// True when no field occurs anywhere below the node, so UPPER('a')+'b' counts as constant and its
// value does not depend on a record.
bool constant(const ExprNode& n) {
  if (n.kind == Kind::field) return false;
  if (n.a && !constant(*n.a)) return false;
  if (n.b && !constant(*n.b)) return false;
  return true;
}

// Puts brackets around both operands of every binary operator, so the text shows the tree and not
// how the source was bracketed: A+B and (A) + B both give (A)+(B).
void print(const ExprNode& n, std::string& out) {
  switch (n.kind) {
    case Kind::field: out += n.name; return;
    case Kind::text: {
      // A literal cannot hold the quote that delimited it, so at least one of the two kinds is
      // absent from its text and can enclose it.
      char q = n.text.find('\'') == std::string::npos ? '\'' : '"';
      out += q;
      out += n.text;
      out += q;
      return;
    }
    case Kind::number: {
      char buf[64];
      // Seventeen significant digits are enough to tell any two doubles apart.
      std::snprintf(buf, sizeof buf, "%.17g", n.number);
      out += buf;
      return;
    }
    case Kind::logical: out += n.logical ? ".T." : ".F."; return;
    case Kind::upper: out += "UPPER("; print(*n.a, out); out += ')'; return;
    case Kind::dtos: out += "DTOS("; print(*n.a, out); out += ')'; return;
    case Kind::negate: out += "-("; print(*n.a, out); out += ')'; return;
    case Kind::not_: out += ".NOT.("; print(*n.a, out); out += ')'; return;
    default: break;
  }
  // Indexed by the value of CompareOp, so the order must match that enum. Both # and <> come out
  // as <>.
  static constexpr const char* compare_words[] = {"=", "==", "<>", "<", ">", "<=", ">="};
  const char* word = n.kind == Kind::concat ? "+" : n.kind == Kind::and_ ? ".AND." : n.kind == Kind::or_ ? ".OR." : compare_words[int(n.op)];
  out += '(';
  print(*n.a, out);
  out += ')';
  out += word;
  out += '(';
  print(*n.b, out);
  out += ')';
}

// Sets the type and the one member that goes with it; the other members of out keep what they
// held, so callers must read by type.
void value_of(const ExprNode& n, std::string_view record, ExprValue& out) {
  out.type = n.type;
  switch (n.type) {
    case ExprType::text:
    case ExprType::date: {
      std::string_view v = eval_text(n, record);
      out.text.assign(v.data(), v.size());
      return;
    }
    case ExprType::number: out.number = eval_number(n, record); return;
    case ExprType::logical: out.logical = eval_logical(n, record); return;
  }
}

// Walks .AND. nodes left to right, and since brackets leave no node, A=1 .AND. (B=2 .AND. C=3)
// gives three terms. Anything else, such as an .OR., a bare logical or a constant on the left, is
// passed over silently, so the terms need not cover the whole condition.
void collect_terms(const ExprNode& n, std::vector<ExprTerm>& out) {
  if (n.kind == Kind::and_) {
    collect_terms(*n.a, out);
    collect_terms(*n.b, out);
    return;
  }
  if (n.kind != Kind::compare || constant(*n.a) || !constant(*n.b)) return;
  ExprTerm t;
  print(*n.a, t.left);
  t.op = n.op;
  // An empty record will do because constant() has just shown that this side reads no field.
  value_of(*n.b, {}, t.constant);
  out.push_back(std::move(t));
}

}  // namespace

// For the ops other than ==, the right operand's length decides: 'SMITH' = 'SM' holds, as only two
// characters are looked at. 'SM' = 'SMITH' does not, because the blank put after SM sorts below I.
// An empty right operand equals any text.
bool compare_text(std::string_view left, std::string_view right, CompareOp op) {
  if (op == CompareOp::exact) {
    size_t n = std::max(left.size(), right.size());
    for (size_t i = 0; i < n; ++i) {
      char l = i < left.size() ? left[i] : ' ';
      char r = i < right.size() ? right[i] : ' ';
      if (l != r) return false;
    }
    return true;
  }
  // Over the right operand's length, the left one blank-padded or cut to it.
  size_t common = std::min(left.size(), right.size());
  // An empty view may hold no pointer at all, which memcmp must not be given.
  int c = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
  for (size_t i = common; c == 0 && i < right.size(); ++i)
    c = static_cast<unsigned char>(' ') - static_cast<unsigned char>(right[i]);
  return order_holds(c < 0 ? -1 : (c > 0 ? 1 : 0), op);
}

// Reads blanks, one optional sign, digits and a fraction, then stops at the first other character
// without an error. No digits at all gives 0.
double parse_number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  double v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    // Each digit adds its own share: 2.75 is 2 + 7 * 0.1 + 5 * 0.01. Fractions are thus subject to
    // the usual rounding of doubles.
    for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) v += (s[i] - '0') * scale;
  }
  return negative ? -v : v;
}

// These are defaulted here and not in the header because unique_ptr needs the complete ExprNode to
// delete it.
Expr::Expr() = default;
Expr::~Expr() = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(Expr&&) noexcept = default;

// The old tree is dropped first, so a failed compile leaves the object uncompiled and not holding
// the previous expression. The nodes copy names and literals, so neither text nor columns has to
// outlive the call.
tovel_result Expr::compile(std::string_view text, const std::vector<ExprColumn>& columns, std::string& error) {
  error.clear();
  root_.reset();
  Parser p(text, columns, error);
  NodePtr n = p.parse();
  if (!n) {
    if (error.empty()) error = "bad expression";
    return tovel_failure;
  }
  root_ = std::move(n);
  return tovel_success;
}

ExprType Expr::type() const { return root_ ? root_->type : ExprType::logical; }
// Meant for text and date results. For a number or logical it returns the width of a bare field,
// or 0 for anything computed.
uint32_t Expr::text_length() const {
  if (!root_) return 0;
  if (root_->type == ExprType::date) return 8;
  return root_->length;
}

std::string Expr::canonical() const {
  std::string out;
  if (root_) print(*root_, out);
  return out;
}

void Expr::evaluate(std::string_view record, ExprValue& out) const {
  if (!root_) {
    out = ExprValue();
    return;
  }
  value_of(*root_, record, out);
}

bool Expr::is_true(std::string_view record) const {
  // An expression that is not compiled, or whose result is not logical, counts as false.
  return root_ && root_->type == ExprType::logical && eval_logical(*root_, record);
}

// Appends to out without clearing it.
void Expr::terms(std::vector<ExprTerm>& out) const {
  if (root_) collect_terms(*root_, out);
}

}  // namespace xbase
