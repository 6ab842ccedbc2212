// DataTest with the reference tables of a new database seeded: languages,
// countries and their links, and the document types.
#pragma once

#include "data/country.h"
#include "data/ctrylang.h"
#include "data/doctypes.h"
#include "data/language.h"
#include "data_fixture.h"

class SeededDataTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    ASSERT_EQ(tovel_DocTypes().MakeDefaultsForDocTypesTable(), tovel_success);
    ASSERT_EQ(tovel_Language().MakeDefaultsForLanguageTable(), tovel_success);
    ASSERT_EQ(tovel_Country().MakeDefaultsForCountryTable(), tovel_success);
    ASSERT_EQ(tovel_CtryLang().MakeDefaultsForCtryLangTable(), tovel_success);
  }
};
