// The Log family of built-ins: add, change, read and delete entries of the
// event log and list them by column, by date range or by number range. Log
// ids given by a script are unpadded, so "007" and "7" name one entry; range
// bounds and dates are read as decimal numbers, an empty or non-numeric one
// counting as 0. A create replaces any 'Created' and 'LogID' it is given by
// today and the next number; its value is the new LogID.
#include "data/log.h"
#include "foundation/conversions.h"
#include "foundation/stringmanip.h"
#include "foundation/vocab.h"
#include "wcp/builtin_queries.h"

namespace {

std::string unpadded(const std::string& id) { return UnpadNumber(id); }

const WcpRowFamily<tovel_Log> kLog{"Log",
                                   false,
                                   str.log.LogID,
                                   &tovel_Log::setLogID,
                                   &tovel_Log::retrieveFromLogID,
                                   &tovel_Log::deleteFromLogID,
                                   unpadded};

const char kMissingLogID[] = "Must provide a log ID.";

}  // namespace

void WCPYaccClass::LogCreate() {
  tovel_Log aLog;
  if (WcpCreateRow(*this, kLog, aLog, false)) Succeed(aLog.getLogID());
}

void WCPYaccClass::LogUpdate() {
  if (WcpUpdateRow(*this, kLog)) Succeed(True);
}

void WCPYaccClass::LogAttribs() {
  tovel_StringMap row;
  if (WcpAttribsRow(*this, kLog, kMissingLogID, true, false, row)) Succeed();
}

void WCPYaccClass::LogDelete() {
  if (WcpDeleteRow(*this, kLog, kMissingLogID)) Succeed(True);
}

void WCPYaccClass::LogDeleteRange() {
  const std::string first = CallArgument(1);
  const std::string last = CallArgument(2);
  if (first.empty()) return SetError("Must provide a starting log ID.");
  if (last.empty()) return SetError("Must provide an ending log ID.");
  tovel_Log aLog;
  unsigned long count = 0;
  if (aLog.deleteFromLogRange(first, last, count) != tovel_success)
    return SetError(kLog.failed("deleteFromLogRange"));
  Succeed(ULong2String(static_cast<uint32_t>(count)));
}

void WCPYaccClass::LogFromSite() {
  WcpListBy(*this, kLog, "Must provide a Site.", &tovel_Log::setSite, "setSite", &tovel_Log::getAllFromSite,
            "getAllFromSite");
}

void WCPYaccClass::LogFromList() {
  WcpListBy(*this, kLog, "Must provide a list.", &tovel_Log::setList, "setList", &tovel_Log::getAllFromList,
            "getAllFromList");
}

void WCPYaccClass::LogFromCreated() {
  WcpListBy(*this, kLog, "Must provide a created date.", &tovel_Log::setCreated, "setCreated",
            &tovel_Log::getAllFromCreated, "getAllFromCreated");
}

void WCPYaccClass::LogFromSource() {
  WcpListBy(*this, kLog, "Must provide a source.", &tovel_Log::setSource, "setSource", &tovel_Log::getAllFromSource,
            "getAllFromSource");
}

void WCPYaccClass::LogFromReferer() {
  WcpListBy(*this, kLog, "Must provide a referer.", &tovel_Log::setReferer, "setReferer",
            &tovel_Log::getAllFromReferer, "getAllFromReferer");
}

void WCPYaccClass::LogFromUser() {
  // The web interface matches this message as it has always read, with its doubled parenthesis.
  WcpListBy(*this, kLog, "Must provide a user name.", &tovel_Log::setUserName, "setUserName",
            &tovel_Log::getAllFromUserName, "getAllFromUserName(");
}

void WCPYaccClass::LogAll() {
  EmptyTargetArray();
  tovel_Log aLog;
  tovel_StringList ids;
  if (aLog.getAllLogIDs(ids) != tovel_success) return SetError(kLog.failed("getAllLogIDs"));
  FillTargetArray(ids);
  Succeed();
}

void WCPYaccClass::LogAllRange() {
  EmptyTargetArray();
  tovel_Log aLog;
  tovel_StringList ids;
  if (aLog.getAllLogIDForRange(TargetArgument(1), TargetArgument(2), ids) != tovel_success)
    return SetError(kLog.failed("getAllLogIDForRange"));
  FillTargetArray(ids);
  Succeed();
}

void WCPYaccClass::LogAllRangeText() {
  EmptyTargetAssoc(false);
  tovel_Log aLog;
  tovel_StringMap texts;
  if (aLog.getAllLogIDForRangeText(TargetArgument(1), TargetArgument(2), texts) != tovel_success)
    return SetError(kLog.failed("getAllLogIDForRangeText"));
  FillTargetAssoc(texts);
  Succeed();
}

void WCPYaccClass::LogMinMax() {
  EmptyTargetArray();
  tovel_Log aLog;
  std::string min, max;
  if (aLog.getMinMaxLogID(min, max) != tovel_success) return SetError(kLog.failed("getMinMaxLogID"));
  FillTargetArray({min, max});
  Succeed();
}

void WCPYaccClass::LogFromCreatedRange() {
  EmptyTargetArray();
  const std::string from = TargetArgument(1);
  const std::string to = TargetArgument(2);
  if (from.empty()) return SetError("Must provide an initial date.");
  if (to.empty()) return SetError("Must provide an ending date.");
  tovel_Log aLog;
  tovel_StringList ids;
  if (aLog.getAllLogIDForDateRange(from, to, ids) != tovel_success)
    return SetError(kLog.failed("getAllLogIDForDateRange"));
  FillTargetArray(ids);
  Succeed();
}
