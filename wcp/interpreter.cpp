/*
 * Runs a WCP program: the lexer feeds tokens to the generated parser, whose reductions call back
 * into WCPYaccClass to work on the variables and send output. Each reduction is bracketed by
 * begin_reduce and end_reduce; between them the right-hand side is read by index and the result is
 * built in current_. The variable maps belong to the caller and hold the program's results after
 * the run. Script errors go into $err, while syntax errors are sent as output and also reported
 * through the ending that parse returns.
 */
#include "wcp/interpreter.h"

#include <unistd.h>

#include <cerrno>
#include <iostream>

#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "wcp/wcp_server.h"
#include "wcp_grammar.hpp"

namespace {

// Output to a connection waits at most this long per piece of output.
constexpr uint32_t kWriteTimeoutSeconds = 300;

// Has static lifetime because elementFromProduction returns a reference to it.
const WCPYaccStackElement kNoElement;

// What the invalid-command report names: a built-in word, another word, or a
// character, which is shown as \xNN when it cannot be printed.
std::string unknown_token(const std::string& text) {
  if (text.empty()) return "";
  // Unsigned, so that a byte above 127 gives a valid index into kHex: byte 0xE9 has c >> 4 = 14
  // and c & 15 = 9 and is shown as \xE9.
  const unsigned char c = static_cast<unsigned char>(text[0]);
  // A lone "&" is not a word; it falls through to the printable characters.
  if (c == '&' && text.size() > 1) return " unknown built-in " + text;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return " unknown word " + text;
  if (c > 32 && c < 127) return " unknown character " + text;
  static const char kHex[] = "0123456789ABCDEF";
  return std::string(" unknown character \\x") + kHex[c >> 4] + kHex[c & 15];
}

}  // namespace

// Flushing after each piece makes a failed write show in this call's result. The timeout has no
// effect on standard output.
bool wcp_output::write(const std::string& text, uint32_t /*timeout_seconds*/) {
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cout.flush();
  return static_cast<bool>(std::cout);
}

bool wcp_string_output::write(const std::string& piece, uint32_t /*timeout_seconds*/) {
  text += piece;
  return true;
}

// The copy is made through c_str(), so it ends at the first NUL in the text and anything after
// that is not run.
WCPYaccClass::WCPYaccClass(const std::string& text, wcp_output& output, WcpScalars& scalars,
                           WcpAssocs& assocs, WcpArrays& arrays)
    : buffer_(text.c_str()), output_(output), scalars_(scalars), assocs_(assocs), arrays_(arrays) {
  // The lexer scans the copy in place and needs two NULs after it.
  buffer_.append(2, '\0');
}

// The lexer lives in this frame, so lexer_ is usable only while the parser runs. A nonzero parser
// result is split in two by whether the error rule ran, since in that case the script's reader has
// already been sent a message.
WCPYaccClass::parse_end WCPYaccClass::parse() {
  WCPLexClass lexer(buffer_);
  lexer_ = &lexer;
  wcp_grammar::WcpParser parser(*this);
  int result = parser.parse();
  lexer_ = nullptr;
  if (result == 0) return parse_end::end_of_text;
  return error_rule_ran_ ? parse_end::error_rule : parse_end::failed;
}

int WCPYaccClass::nextLexeme(WCPYaccStackElement& element) {
  // Remembered for SyntaxErrorRule, which has to know which token the parser stopped at.
  last_token_ = lexer_->nextToken(element);
  return last_token_;
}

// rhs_ is a view, not a copy: the list and the elements it points to must stay alive until
// end_reduce.
void WCPYaccClass::begin_reduce(std::initializer_list<const WCPYaccStackElement*> rhs) {
  current_.clear();
  rhs_ = std::span<const WCPYaccStackElement* const>(rhs.begin(), rhs.size());
}

WCPYaccStackElement WCPYaccClass::end_reduce() {
  rhs_ = {};
  WCPYaccStackElement result;
  result.value = std::move(current_);
  // A moved-from string has no guaranteed content, so it is cleared to keep one result from
  // leaking into the next.
  current_.clear();
  return result;
}

void WCPYaccClass::report_toolkit_exception(const char* what) {
  DisplayToCerr(std::string("WCP toolkit exception: \n") + what + "\n");
}

void WCPYaccClass::report_unknown_exception() {
  DisplayToCerr("Unknown exception in WCPYaccClass::reduce\n");
}

const WCPYaccStackElement& WCPYaccClass::elementFromProduction(size_t n) const {
  tovel_assert(n < rhs_.size());
  // The range is tested again after the assertion, so where the assertion does not stop the
  // program a bad index reads as an empty element.
  return n < rhs_.size() ? *rhs_[n] : kNoElement;
}

// Takes the computed value of the element; GetVariableName takes its source text instead.
std::string WCPYaccClass::GetString(size_t n) const { return elementFromProduction(n).value; }

std::string WCPYaccClass::GetVariableName(size_t n) const {
  const std::string& text = elementFromProduction(n).text;
  // Drops the leading sign, so "$sql_type" gives the map key "sql_type". Empty text is returned as
  // it is because substr(1) would throw on it.
  return text.empty() ? text : text.substr(1);
}

// The message becomes $err for the script, and clearing current_ makes the failed built-in yield
// an empty string.
void WCPYaccClass::SetError(const std::string& message) {
  scalars_["err"] = message;
  current_.clear();
}

// Erases the entry instead of blanking it, so after a success the map holds no "err" at all.
void WCPYaccClass::NoError() { scalars_.erase("err"); }

void WCPYaccClass::SendWcpMessage(const std::string& aString) {
  // Without a connection the text may be empty and is not traced; the assertion and the console
  // trace apply to connected output only.
  if (!output_.connected()) {
    output_.write(aString, kWriteTimeoutSeconds);
    return;
  }
  tovel_assert(aString.size() > 0);
  output_.write(aString, kWriteTimeoutSeconds);
  if (tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE.load(std::memory_order_relaxed))
    DisplayMessage("WCP --> " + aString);
}

bool WCPYaccClass::SyntaxErrorRule() {
  // The parser met the token it could not take before the error rule; an
  // unknown word makes the lexer skip the rest of its statement, so the
  // statement is reported once, as what it is, and the next one runs.
  if (last_token_ == wcp_grammar::WcpParser::token::T_INVALID) return false;
  // Makes parse report error_rule in place of failed. As the message goes out here,
  // RunWcpInterpreter leaves error_text empty for this ending.
  error_rule_ran_ = true;
  SendWcpMessage("500 Syntax error at line " + ULong2String(line_counter_) + "\r\n");
  return true;
}

void WCPYaccClass::ExprErrorBadChar() {
  const std::string what = unknown_token(elementFromProduction(0).text);
  SendWcpMessage("500 Invalid command at line " + ULong2String(line_counter_) + (what.empty() ? "" : ":" + what) +
                 "\r\n");
}

void WCPYaccClass::CarriageReturnCount() { ++line_counter_; }

// Callers learn how the run ended from the two strings, not from the result. error_text is set
// only when the parser failed without its error rule; syntax_error, which may be null, is set for
// both kinds of syntax error.
tovel_result RunWcpInterpreter(const std::string& text, wcp_output& output, WcpScalars& scalars,
                               WcpAssocs& assocs, WcpArrays& arrays, std::string& error_text,
                               std::string* syntax_error) {
  error_text.clear();
  if (syntax_error) syntax_error->clear();
  try {
    WCPYaccClass run(text, output, scalars, assocs, arrays);
    WCPYaccClass::parse_end ending = run.parse();
    std::string message = "!! 500 Syntax error at line " + ULong2String(run.line_counter());
    if (ending == WCPYaccClass::parse_end::failed) error_text = message;
    if (syntax_error && ending != WCPYaccClass::parse_end::end_of_text) *syntax_error = message;
  } catch (const std::system_error& error) {
    DisplayToCerr(std::string("RunWcpProgram exception: \n") + error.what() + "\n");
  } catch (...) {
    DisplayToCerr("Unknown exception in RunWcpProgram\n");
  }
  return tovel_success;
}

// The variables are dropped on return, so only the output and the error survive. After an
// error-rule ending *error_text is empty and the 500 line is found in the returned text.
std::string RunWcpWithFreshVariables(const std::string& text, std::string* error_text) {
  wcp_string_output output;
  WcpScalars scalars;
  WcpAssocs assocs;
  WcpArrays arrays;
  std::string error;
  RunWcpInterpreter(text, output, scalars, assocs, arrays, error);
  if (error_text) *error_text = error;
  return output.text;
}
