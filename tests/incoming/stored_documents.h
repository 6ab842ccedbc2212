// A stored document of site "Main" in English, as the commands that mail
// documents find it by title.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "data/docs.h"

inline void StoreDocument(const std::string& title, const std::string& subject, const std::string& body,
                          const std::string& headers = "") {
  tovel_Docs doc;
  doc.setTitle(title);
  doc.setLanguage("English");
  doc.setDocType("general");
  doc.setBody(body);
  doc.setNativTitle(subject);
  doc.setAuthor("boss");
  doc.setSite("Main");
  doc.setHdrAdd(headers);
  ASSERT_EQ(doc.createNew(), tovel_success);
}
