// The goodbye document a list sends to members it removes: the copy of the
// list's Goodbye title in the language that suits the member's address.
// Reads the lists and docs tables; no lock of its own.
#pragma once

#include <string>

#include "data/docs.h"

enum class goodbye_document {
  none_named,  // the list was not found or names no goodbye document
  missing,     // the list names one, but no copy exists
  found,       // document holds the copy
};

goodbye_document FindGoodbyeDocument(const std::string& list, const std::string& address, tovel_Docs& document);
