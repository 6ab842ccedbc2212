// libFuzzer target: any text as a dBASE condition or key expression over a
// fixed set of columns; what compiles is evaluated on fixed records (also a
// record shorter than its columns), its terms taken and its spelling printed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "xbase/expr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<xbase::ExprColumn> columns = {
      {"NAME", 'C', 1, 12}, {"JOINED", 'D', 13, 8}, {"AGE", 'N', 21, 5}, {"OK", 'L', 26, 1}, {"NOTE", 'M', 27, 10}};
  static const std::string records[] = {" o'Brien     20240131   42T0000000001", " ", ""};
  std::string text(reinterpret_cast<const char*>(data), size);
  xbase::Expr e;
  std::string error;
  if (e.compile(text, columns, error) != tovel_success) return 0;
  xbase::ExprValue v;
  for (const std::string& r : records) {
    e.evaluate(r, v);
    (void)e.is_true(r);
  }
  std::vector<xbase::ExprTerm> terms;
  e.terms(terms);
  (void)e.canonical();
  return 0;
}
