// The Config built-ins run as programs against a fresh database.
#include "config_programs.h"
#include "data/config.h"
#include "foundation/password_hash.h"

namespace {

// Each row of kConfigPrograms becomes one test that compares printed text; the two tests below it
// check what output cannot show, the stored password and the cached values.
class ConfigPrograms : public DataTest, public ::testing::WithParamInterface<WcpProgramCase> {};

class ConfigBuiltins : public DataTest {};

}  // namespace

TEST_P(ConfigPrograms, GiveExactOutput) {
  std::string out;
  // The returned stderr text is dropped, so only what the program prints is compared.
  captured_stderr([&] { out = run(GetParam().program); });
  EXPECT_EQ(out, GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(Config, ConfigPrograms, ::testing::ValuesIn(kConfigPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigBuiltins, AnUpdateOfThePasswordStoresItsHash) {
  run("$h{'Key'} = 'WCPPasswd'\n$h{'Value'} = 'secret'\n&ConfigUpdate(%h)");
  const std::string stored = tovel_Config().QuickValue("WCPPasswd", "");
  EXPECT_TRUE(VerifyPassword("secret", stored)) << stored;
  // The assoc read back is written again unchanged.
  run("%a = &ConfigAttribs('WCPPasswd')\n&ConfigUpdate(%a)");
  // Equal text shows that a value already hashed is not hashed again, which would stop "secret"
  // from verifying.
  EXPECT_EQ(tovel_Config().QuickValue("WCPPasswd", ""), stored);
}

TEST_F(ConfigBuiltins, AValueStoredReachesConfigValueOnlyAfterReload) {
  captured_stderr([&] { Cache->Init(); });
  run("$h{'Key'} = 'Url'\n$h{'Value'} = 'new'\n&ConfigUpdate(%h)");
  // The row is already written, but the cache still holds what Init loaded, so the default comes
  // back until ConfigReload runs.
  EXPECT_EQ(Cache->ConfigValue("Url", "default"), "default");
  captured_stderr([&] { run("&ConfigReload()"); });
  EXPECT_EQ(Cache->ConfigValue("Url", "default"), "new");
}
