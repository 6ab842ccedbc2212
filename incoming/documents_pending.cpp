// The welcome and confirmation documents, not built yet: each records so and
// answers failure, so no caller takes the membership's document for sent.
#include "incoming/one_incoming.h"
#include "outgoing/brand.h"

tovel_result tovel_OneIncoming::SendHelloDocument(const deqString&, const std::string&) {
  AppendToInMailTransact("The welcome message is not available yet.");
  return tovel_failure;
}

tovel_result tovel_OneIncoming::SendConfirmDocument(const deqString&, const std::string&, tovel_Lists&) {
  AppendToInMailTransact("The confirmation request is not available yet.");
  return tovel_failure;
}

std::string tovel_OneIncoming::GetFromDescriptionForHelloAndConfirm(tovel_Lists&) { return Brand::getName(); }
