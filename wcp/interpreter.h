// The WCP script interpreter. WCPYaccClass runs one program text while it is
// parsed: each statement runs once, in text order, as soon as its rule is
// reduced; a syntax error caught by the error rule ends the run after what came
// before it has run; an invalid command or a failed assertion is reported in
// the output and the run goes on. The text is taken only up to its first NUL.
// Program output goes to a wcp_output: a session's connection, or standard
// output when it is not connected (the configuration script). A run touches only
// its own lexer and parser, the caller's variable maps and the process-wide
// cookies (under WcpCookieLock), so runs on many threads can go on at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <system_error>

#include "foundation/result.h"
#include "wcp/stack_element.h"

// The three name spaces of a run's variables; they belong to the caller.
using WcpScalars = std::map<std::string, std::string>;
using WcpAssocs = std::map<std::string, std::map<std::string, std::string>>;
using WcpArrays = std::map<std::string, std::map<uint32_t, std::string>>;

// Where program output goes. The base is the unconnected output: it writes to
// standard output and flushes. A session passes one that wraps its connection
// (connected, written with a time limit); a test passes one that keeps the text.
class wcp_output {
 public:
  virtual ~wcp_output() = default;
  // True when the output wraps an accepted connection; only then is output traced.
  virtual bool connected() const { return false; }
  // Writes the text whole; false when it could not (no caller acts on that).
  virtual bool write(const std::string& text, uint32_t timeout_seconds);
};

// An unconnected output that keeps what the program wrote.
class wcp_string_output : public wcp_output {
 public:
  bool write(const std::string& text, uint32_t timeout_seconds) override;
  std::string text;
};

// The lexer of one run, reentrant, over the run's own copy of the text.
class WCPLexClass {
 public:
  // buffer must end in two NUL bytes; the lexer scans it in place.
  explicit WCPLexClass(std::string& buffer);
  ~WCPLexClass();
  WCPLexClass(const WCPLexClass&) = delete;
  WCPLexClass& operator=(const WCPLexClass&) = delete;

  // The next token's parser code, 0 at the end of the text; fills its lexeme.
  int nextToken(WCPYaccStackElement& element);

  // Printable name of a token number (its position in the token table:
  // 0 "error", 1 "CarriageReturn", ...); -1 "eof", -2 "%error", any other
  // number "SSLexTokenNotFound".
  static const char* tokenToConstChar(int token_number);
  // The token number of a parser token code (the inverse of the table order).
  static int tokenNumberOfCode(int parser_code);
  // The parser code of a keyword or a built-in word ("print", "&GetVersion"),
  // or 0 when the word is neither.
  static int codeOfWord(const std::string& word);

 private:
  void* scanner_ = nullptr;
};

class WCPYaccClass {
 public:
  enum class parse_end { end_of_text, error_rule, failed };

  WCPYaccClass(const std::string& text, wcp_output& output, WcpScalars& scalars,
               WcpAssocs& assocs, WcpArrays& arrays);
  WCPYaccClass(const WCPYaccClass&) = delete;
  WCPYaccClass& operator=(const WCPYaccClass&) = delete;

  // Runs the whole program. failed: the parse stopped without the error rule.
  parse_end parse();
  uint32_t line_counter() const { return line_counter_; }

  // The dispatch of one reduced rule: empties the current value, runs the
  // action and returns an element holding the value the action left. An
  // exception escaping the action is reported here; the element is then empty
  // and the parse goes on.
  template <typename Action>
  WCPYaccStackElement reduce(Action action, std::initializer_list<const WCPYaccStackElement*> rhs);

  // The n-th right-hand-side element (from 0) of the rule being reduced.
  const WCPYaccStackElement& elementFromProduction(size_t n) const;
  std::string GetString(size_t n) const;
  // Element n's lexeme without its first character: a variable's name.
  std::string GetVariableName(size_t n) const;
  void SetCurrentString(const std::string& value) { current_ = value; }
  std::string GetCurrentString() const { return current_; }
  // Stores the message in $err and empties the current value.
  void SetError(const std::string& message);
  // Erases $err.
  void NoError();
  void SendWcpMessage(const std::string& text);

  // Parser bindings.
  int nextLexeme(WCPYaccStackElement& element);
  // The error rule. True when the run must stop: the syntax error is then
  // reported. False when the token the parser could not take is an unknown
  // word or character: that token then stands as a statement of its own, which
  // reports it as an invalid command, and the run goes on.
  bool SyntaxErrorRule();

  // Structural actions. The invalid-command report names the unknown word
  // or character (element 0).
  void ExprErrorBadChar();
  void CarriageReturnCount();

  // Values, variables and statements.
  void VariableAssign();
  void ArrayAssign();
  void AssocAssign();
  void ArrayElements();
  void CmdKeys();
  void CmdValues();
  void ChopVariable();
  void ChopArray();
  void UndefVariable();
  void UndefArrayItem();
  void UndefAssocItem();
  void UndefArray();
  void UndefAssoc();
  void VariableSubst();
  void ArraySubst();
  void AssocSubst();
  void StringLiteral();
  void StringLiteral2();
  void StringBlank();
  void StringConcat();
  void CmdJoin();
  void CmdChr();
  void CmdStringTime();
  void CmdStringTrue();
  void CmdStringFalse();
  void CmdLength();

  // Output, serialisation and server words.
  void CmdPrint();
  void PrintNoParen();
  void CmdDebugPrint();
  void CmdAssert();
  void CmdNegAssert();
  void DisplayArray();
  void DisplayAssoc();
  void Array2String();
  void Assoc2String();
  void CmdCookiePut();
  void CmdCookieGet();
  void CmdCookieClear();
  void CmdSetPriority();
  void CmdSetConcurrency();
  void CmdIdReset();
  void CmdGetVersion();
  void CmdFirstTcpip();
  void CmdStatsMailSend();
  void CmdStatsAll();

  // What every table built-in shares (wcp/builtin_conventions.cpp). The call
  // form &Word(a1, a2, ...) has argument k (from 1) at element 2k; the
  // assignment form T = &Word(a1, ...) has its target at element 0 and
  // argument k at element 2k + 2. A variable argument or target is read as its
  // name (the token without its sigil), an expression as its value.
  std::string CallArgument(size_t k) const { return GetString(2 * k); }
  std::string CallVariable(size_t k) const { return GetVariableName(2 * k); }
  std::string TargetArgument(size_t k) const { return GetString(2 * k + 2); }
  std::string TargetVariable(size_t k) const { return GetVariableName(2 * k + 2); }
  std::string TargetName() const { return GetVariableName(0); }
  // A copy of the named assoc; one that does not exist is empty.
  std::map<std::string, std::string> CopyAssoc(const std::string& name) const;
  // The values of the named array in index order; one that does not exist is empty.
  std::deque<std::string> CopyArray(const std::string& name) const;
  // Empty the target before anything is checked, so that a failure leaves it
  // empty; with_array also empties the array of the target's name.
  void EmptyTargetArray();
  void EmptyTargetAssoc(bool with_array);
  // The target array becomes the items at 0 .. n-1, in their order.
  void FillTargetArray(const std::deque<std::string>& items);
  void FillTargetAssoc(const std::map<std::string, std::string>& map);
  // Success: $err removed, the value set (the call form's "TRUE" or identifier).
  void Succeed(const std::string& value = "");

  // The table built-ins, each defined in the source of its family.
#define WCP_BUILT(method, word) void method();
#include "wcp/builtin_words.inc"
#undef WCP_BUILT
  // Three words of the table families that do nothing.
  void InMailAddrTo() {}
  void MemberSearchWildcard() {}
  void MemberSomeTextFiltered() {}
  // &ListForTopic and &ListForTopicAll (wcp/builtins_lists.cpp).
  void lists_of_topic(bool all);

  const std::string True = "TRUE";
  const std::string False = "FALSE";

 private:
  void begin_reduce(std::initializer_list<const WCPYaccStackElement*> rhs);
  WCPYaccStackElement end_reduce();
  void report_toolkit_exception(const char* what);
  void report_unknown_exception();
  // The action of the two assertion rules: reports when equality is not as expected.
  void assert_values(bool expect_equal, const char* relation);

  uint32_t line_counter_ = 1;
  std::string buffer_;  // the program text up to its first NUL, then two NULs
  WCPLexClass* lexer_ = nullptr;
  wcp_output& output_;
  WcpScalars& scalars_;
  WcpAssocs& assocs_;
  WcpArrays& arrays_;
  std::string current_;
  std::span<const WCPYaccStackElement* const> rhs_;
  bool error_rule_ran_ = false;
  int last_token_ = 0;  // the parser code of the token read last
};

template <typename Action>
WCPYaccStackElement WCPYaccClass::reduce(Action action,
                                         std::initializer_list<const WCPYaccStackElement*> rhs) {
  begin_reduce(rhs);
  try {
    std::invoke(action, *this);
  } catch (const std::system_error& error) {
    report_toolkit_exception(error.what());
    current_.clear();
  } catch (...) {
    report_unknown_exception();
    current_.clear();
  }
  return end_reduce();
}

// Runs one program text against the caller's variables: the error text is
// emptied, then set to "!! 500 Syntax error at line N" when the parse failed
// without the error rule (which reports in the output itself). syntax_error,
// when given, gets that same text after any syntax error, the error rule's
// included, and "" otherwise. Always success.
tovel_result RunWcpInterpreter(const std::string& text, wcp_output& output, WcpScalars& scalars,
                               WcpAssocs& assocs, WcpArrays& arrays, std::string& error_text,
                               std::string* syntax_error = nullptr);

// Runs a program text with fresh variables and returns what it wrote; the
// error text, when wanted, as RunWcpInterpreter gives it.
std::string RunWcpWithFreshVariables(const std::string& text, std::string* error_text = nullptr);
