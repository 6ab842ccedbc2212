/*
 * Checks the brand texts, first the defaults inside the test process and then the name the built
 * program prints. The fixture writes an optional rebrandname row, copies the program into its own
 * directory, runs it with "version" and cuts the banner line out of the output. The row has to be
 * stored before the program starts.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "../data/data_fixture.h"
#include "data/config.h"
#include "data/brand.h"
#include "tests/support/process.h"

TEST(Brand, DefaultsWithoutADatabase) {
  EXPECT_EQ(Brand::getName(), "Tovel Pendrake");
  EXPECT_EQ(Brand::getEmailName(), "tovel");
  EXPECT_EQ(Brand::getEmailNameLC(), "tovel");
  EXPECT_EQ(Brand::getEmailNameAt(), "tovel@");
  EXPECT_EQ(Brand::getEmailAdminAt(), "tovel-admin@");
}

// Comparing addresses rather than texts shows that both calls return a reference to one stored
// object.
TEST(Brand, EachTextIsComputedOnceAndKept) {
  EXPECT_EQ(&Brand::getName(), &Brand::getName());
  EXPECT_EQ(&Brand::getEmailNameAt(), &Brand::getEmailNameAt());
}

// The brand is read once per process, so each case runs the program afresh
// beside a database of its own.
class StoredBrand : public DataTest {
 protected:
  std::string banner_with(const std::string& rebrandname) {
    // An empty name writes no row, which sets up the default-name case.
    if (!rebrandname.empty()) EXPECT_EQ(tovel_Config().QuickSet("rebrandname", rebrandname), tovel_success);
    const std::string program = root_ + "/tovel";
    std::filesystem::copy_file(std::string(TOVEL_BINARY_DIR) + "/tovel", program,
                               std::filesystem::copy_options::overwrite_existing);
    ProcessResult r = RunProcess({program, "version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The banner line; a host-name warning may come before it.
    const size_t end = r.out.find(" LINUX version 4.1.2");
    // Without a banner the whole output is returned, so the failed comparison shows what was
    // printed.
    if (end == std::string::npos) return r.out;
    const size_t start = r.out.rfind('\n', end);
    return r.out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1)) +
           " LINUX version 4.1.2";
  }
};

TEST_F(StoredBrand, ARebrandnameRowShowsInTheVersionBanner) {
  EXPECT_EQ(banner_with("Acme Lists"), "Acme Lists LINUX version 4.1.2");
}

TEST_F(StoredBrand, WithoutARowTheProductName) {
  EXPECT_EQ(banner_with(""), "Tovel Pendrake LINUX version 4.1.2");
}

TEST_F(StoredBrand, ANameHoldingALineBreakGivesTheProductName) {
  EXPECT_EQ(banner_with("Acme\r\nBcc: x"), "Tovel Pendrake LINUX version 4.1.2");
}
