// The Country built-ins run as programs against the seed rows of a new database.
#include "country_programs.h"
#include "seeded_fixture.h"

namespace {

class CountryPrograms : public SeededDataTest, public ::testing::WithParamInterface<WcpProgramCase> {};

}  // namespace

TEST_P(CountryPrograms, GiveExactOutput) {
  std::string out;
  captured_stderr([&] { out = run(GetParam().program); });
  EXPECT_EQ(out, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Country, CountryPrograms, ::testing::ValuesIn(kCountryPrograms),
                         [](const auto& info) { return std::string(info.param.name); });
