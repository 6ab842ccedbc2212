/*
 * Checks that an exception thrown inside a guarded call stops there: it is reported on stderr
 * under the given name and the guard returns false, while an undisturbed run returns true.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <system_error>

#include "foundation/guarded.h"

TEST(FunctionBoundary, ExceptionsAreReportedAndTheCallerCarriesOn) {
  struct Case {
    const char* name;
    void (*thrower)();
    std::string expected;
  } cases[] = {
      {"memory", [] { throw std::bad_alloc(); }, "Tovel unknown exception in '\"Split\"'\nguarded_test.cpp "},
      {"platform",
       [] { throw std::system_error(std::make_error_code(std::errc::too_many_files_open), "open"); },
       "OS_Toolkit exception caught in '\"Split\"'\nopen: "},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    bool ok = TOVEL_GUARDED("Split", [&] { c.thrower(); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok) << c.name;
    // Only the start is compared, since the report goes on after the expected text.
    EXPECT_EQ(err.rfind(c.expected, 0), 0u) << c.name << ": " << err;
  }
  EXPECT_TRUE(TOVEL_GUARDED("Split", [] {}));
}
