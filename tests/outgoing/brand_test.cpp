#include <gtest/gtest.h>

#include "outgoing/brand.h"

TEST(Brand, DefaultsWhileTheConfigTableIsUnreachable) {
  std::string value = "stale";
  EXPECT_EQ(BrandConfigQuickValue("rebrandname", value), tovel_failure);
  EXPECT_EQ(value, "");

  EXPECT_EQ(Brand::getName(), "Tovel Pendrake");
  EXPECT_EQ(Brand::getEmailName(), "tovel");
  EXPECT_EQ(Brand::getEmailNameLC(), "tovel");
  EXPECT_EQ(Brand::getEmailNameAt(), "tovel@");
  EXPECT_EQ(Brand::getEmailAdminAt(), "tovel-admin@");
}

TEST(Brand, EachTextIsComputedOnceAndKept) {
  EXPECT_EQ(&Brand::getName(), &Brand::getName());
  EXPECT_EQ(&Brand::getEmailNameAt(), &Brand::getEmailNameAt());
}
