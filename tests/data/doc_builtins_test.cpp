// The Doc, DocTypes and File built-ins run as programs against a fresh database.
#include "data/docs.h"
#include "db/id.h"
#include "doc_programs.h"

namespace {

class ProgramsOnAFreshDatabase : public DataTest, public ::testing::WithParamInterface<WcpProgramCase> {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    // The id counters and the document cache are static and outlive a test, so both are reset
    // here. The programs expect the first DocCreate to give 1 and must not be answered from
    // documents of an earlier program.
    tovel_ID::resetIDs();
    tovel_Docs::CachedDocEraseAll();
  }
};

class DocPrograms : public ProgramsOnAFreshDatabase {};
class FilePrograms : public ProgramsOnAFreshDatabase {};

}  // namespace

TEST_P(DocPrograms, GiveExactOutput) {
  std::string out;
  // What the program writes to stderr is captured and dropped; only its printed text is compared.
  captured_stderr([&] { out = run(GetParam().program); });
  EXPECT_EQ(out, GetParam().output);
}

TEST_P(FilePrograms, GiveExactOutput) {
  std::string out;
  captured_stderr([&] { out = run(GetParam().program); });
  EXPECT_EQ(out, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Doc, DocPrograms, ::testing::ValuesIn(kDocPrograms),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(File, FilePrograms, ::testing::ValuesIn(kFilePrograms),
                         [](const auto& info) { return std::string(info.param.name); });
