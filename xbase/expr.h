// dBASE expressions over the rows of one table: the small language of index
// keys and query conditions. Forms: fields, 'text' and "text" literals,
// numbers, .T. and .F., UPPER(), DTOS(), + joining texts, unary minus,
// = == <> # < > <= >=, .NOT., .AND., .OR. and parentheses.
// Texts compare dBASE's way: = and the orderings look at the right operand's
// length (the left one is blank-padded or cut to it), == ignores trailing
// blanks only; UPPER changes ASCII letters only; a blank logical is false.
// compile() checks names and types once; an expression that does not parse
// or does not fit the table fails there, so evaluation itself cannot fail.
// A compiled expression keeps scratch space: one thread uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace xbase {

// A column as the evaluator reads it from a record image (deleted flag first).
struct ExprColumn {
  std::string name;  // upper case
  char type = 'C';   // C, N, D, L (M cannot be evaluated)
  uint32_t offset = 0;
  uint32_t length = 0;
};

enum class ExprType : char { text = 'C', number = 'N', date = 'D', logical = 'L' };
enum class CompareOp : uint8_t { eq, exact, ne, lt, gt, le, ge };

struct ExprValue {
  ExprType type = ExprType::logical;
  std::string text;  // text and date (CCYYMMDD or blanks)
  double number = 0;
  bool logical = false;
};

struct ExprNode;

// One term of a condition's top-level .AND. chain that compares an
// expression with a constant: what an index tag can answer.
struct ExprTerm {
  std::string left;   // canonical text of the compared expression
  CompareOp op = CompareOp::eq;
  ExprValue constant;
};

class Expr {
 public:
  Expr();
  ~Expr();
  Expr(Expr&&) noexcept;
  Expr& operator=(Expr&&) noexcept;

  // Failure with a reason in `error` when the text does not parse, names a
  // column the table lacks, or mixes types.
  tovel_result compile(std::string_view text, const std::vector<ExprColumn>& columns, std::string& error);
  bool compiled() const { return root_ != nullptr; }
  ExprType type() const;
  // Length of a text result (the key length of a character tag).
  uint32_t text_length() const;
  // The expression rewritten in one spelling: upper case, no blanks outside
  // literals ("UPPER(NAME)"), so that a tag and a condition term compare.
  std::string canonical() const;

  void evaluate(std::string_view record, ExprValue& out) const;
  bool is_true(std::string_view record) const;
  // Terms of the top-level .AND. chain of the form expression-op-constant.
  void terms(std::vector<ExprTerm>& out) const;

 private:
  std::unique_ptr<ExprNode> root_;
};

// Compares two texts dBASE's way for op (see above).
bool compare_text(std::string_view left, std::string_view right, CompareOp op);
// The text of a number field or literal as a number; blanks read as 0.
double parse_number(std::string_view text);

}  // namespace xbase
