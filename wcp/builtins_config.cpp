// The Config family of built-ins: create, update, read, list and delete
// configuration rows, store many at once, and make the running server take up
// the stored configuration (&ConfigReload). Writing a row changes nothing in
// the running server by itself, except that an update of WCPHosts rebuilds the
// set of hosts allowed to open a session.
#include "data/cache.h"
#include "data/config.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"
#include "wcp/builtin_rows.h"
#include "wcp/interpreter.h"
#include "wcp/wcp_server.h"

namespace {

const WcpRowFamily<tovel_Config> kConfig{"Config", false, str.config.Key, &tovel_Config::setKey,
                                         &tovel_Config::retrieveFromKey, &tovel_Config::deleteFromKey};

std::string failed(const char* operation) { return kConfig.failed(operation); }

// A retry schedule that the server would cut short or replace is refused as
// the retrytiming command refuses it; "" when the row may be written.
std::string refusal(const std::string& key, const std::string& value) {
  return key == str.config.RetryTiming ? RetryScheduleRefusal(value) : std::string();
}

std::string refusal(const tovel_StringMap& row) {
  const auto key = row.find(str.config.Key);
  const auto value = row.find(str.config.Value);
  return key == row.end() ? std::string() : refusal(key->second, value == row.end() ? std::string() : value->second);
}

}  // namespace

void WCPYaccClass::ConfigCreate() {
  const std::string refused = refusal(CopyAssoc(CallVariable(1)));
  if (!refused.empty()) return SetError(refused);
  tovel_Config aConfig;
  if (WcpCreateRow(*this, kConfig, aConfig, true)) Succeed(True);
}

void WCPYaccClass::ConfigUpdate() {
  const std::string name = CallVariable(1);
  tovel_StringMap copy = CopyAssoc(name);
  const std::string key = copy[str.config.Key];
  if (key.empty()) return SetError(WcpMissingKeyElement(name, str.config.Key));
  const std::string refused = refusal(copy);
  if (!refused.empty()) return SetError(refused);
  tovel_Config aConfig;
  if (aConfig.setKey(key) != tovel_success) return SetError(failed("setKey"));
  const bool exists = aConfig.retrieveFromKey() == tovel_success;
  if (aConfig.setAll(copy) != tovel_success) return SetError(failed("setAll"));
  if (!exists && aConfig.createNew() != tovel_success) return SetError(failed("createNew"));
  if (exists && aConfig.updateDatabase() != tovel_success) return SetError(failed("updateDatabase"));
  if (key == str.config.WCPHosts) {
    tovel_result retval = tvl_WcpServer::ConfigSetAllowedWCPHosts();
    tovel_assert(retval == tovel_success);
  }
  Succeed(True);
}

void WCPYaccClass::ConfigAttribs() {
  EmptyTargetAssoc(true);
  const std::string key = TargetArgument(1);
  TOVEL_TRACE("ConfigAttribs key: " + key);
  if (key.empty()) return SetError("Must provide a key.");
  tovel_Config aConfig;
  if (aConfig.setKey(key) != tovel_success) return SetError(failed("setKey"));
  if (aConfig.retrieveFromKey() != tovel_success) return SetError(failed("retrieveFromKey"));
  tovel_StringMap row;
  if (aConfig.getAll(row) != tovel_success) return SetError(failed("getAll"));
  FillTargetAssoc(row);
  Succeed();
}

void WCPYaccClass::ConfigAll() {
  EmptyTargetArray();
  tovel_StringList keys;
  if (tovel_Config().getAllKeys(keys) != tovel_success) return SetError(failed("getAllKeys"));
  FillTargetArray(keys);
  Succeed();
}

void WCPYaccClass::ConfigDelete() {
  if (WcpDeleteRow(*this, kConfig, "Must provide a Config key.")) Succeed(True);
}

// Reports nothing and leaves $err as it was.
void WCPYaccClass::CmdConfigReload() { tovel_Config::RefreshDependencies(); }

void WCPYaccClass::CmdConfigAllAttribs() {
  EmptyTargetAssoc(false);
  tovel_StringMap pairs;
  if (tovel_Config().retrieveAllKeyValue(pairs) != tovel_success) return SetError(failed("retrieveAllKeyValue"));
  FillTargetAssoc(pairs);
  Succeed();
}

void WCPYaccClass::CmdConfigMultiUpdate() {
  // The target is emptied before the source is read: naming one assoc as
  // both hands over an empty source.
  EmptyTargetAssoc(false);
  const tovel_StringMap source = CopyAssoc(TargetVariable(1));
  if (source.empty())
    return SetError("an empty associative array was given, it should instead be filled with key/value pairs");
  tovel_StringMap failures;
  for (const auto& [key, value] : source) {
    const std::string refused = refusal(key, value);
    if (!refused.empty())
      failures[key] = refused;
    else if (tovel_Config().QuickSet(key, value) != tovel_success)
      failures[key] = "unable to save, key: " + key + ", value: " + value;
  }
  FillTargetAssoc(failures);
  Succeed();
}
