/*
 * Keeps settings as rows of a key and a value, with one row object holding the current pair and
 * its place in the table. A caller sets the key, retrieves, changes the value and updates, or uses
 * the quick methods, which chain those calls. Creating, seeding and updating all pass the value
 * through one conversion, so a password reaches the table as a salted hash, and they also drop the
 * in-memory copy of the address secret when its row is concerned. Static and free functions apply
 * stored settings to the running server.
 */
#include "data/config.h"

#include "data/address_check.h"
#include "data/cache.h"
#include "data/upcalls.h"
#include "dns/dns_setup.h"
#include "foundation/conversions.h"
#include "foundation/debug.h"
#include "foundation/global.h"
#include "foundation/host.h"
#include "foundation/password_hash.h"
#include "foundation/program_identity.h"
#include "foundation/stringmanip.h"
#include "foundation/upcalls.h"
#include "foundation/vocab.h"

namespace {

// The column order here must agree with the two indexes below, because the row object is addressed
// by number and not by column name.
const tovel_RowShape kConfigShape{"config", &tovel_Tablefields::config, {&str.config.Key, &str.config.Value}, 0};
constexpr size_t kKey = 0, kValue = 1;
// The address secret is 64 hex digits (256 bits).
constexpr size_t kAddressKeyDigits = 64;

// Keys are found in the table whatever their letter case, so a secret key
// counts as such in every case too.
bool same_key(const std::string& a, const std::string& b) { return ToLowerCase(a) == ToLowerCase(b); }

bool is_password_key(const std::string& key) { return same_key(key, str.config.WCPPasswd); }

// The address checks keep the secret in memory; a write of it must be seen.
void forget_if_address_key(const std::string& key) {
  if (same_key(key, str.config.AddressKey)) ForgetAddressKey();
}

// What is stored for the key: the password's salted hash, unless it is empty
// or already in stored form (a row read back and written again).
std::string stored_form(const std::string& key, const std::string& value) {
  // Hashing a value that is already a hash would leave a row that the password itself no longer
  // matches.
  if (!is_password_key(key) || value.empty() || IsStoredPasswordHash(value)) return value;
  return HashPassword(value);
}

}  // namespace

// The mask has a fixed length and replaces an empty value too, so a trace shows neither how long a
// secret is nor whether one is set.
std::string ConfigValueForTrace(const std::string& Key, const std::string& Value) {
  if (is_password_key(Key) || same_key(Key, str.config.AddressKey)) return "XXXXX";
  return Value;
}

tovel_Config::tovel_Config() : row_(kConfigShape) {}

tovel_result tovel_Config::setKey(const std::string& Key) {
  row_.assign(kKey, Key, false);
  return tovel_success;
}

tovel_result tovel_Config::setValue(const std::string& Value) {
  row_.assign(kValue, Value, false);
  return tovel_success;
}

const std::string& tovel_Config::getKey() const { return row_.value(kKey); }
const std::string& tovel_Config::getValue() const { return row_.value(kValue); }
void tovel_Config::clear() { row_.clear(); }

tovel_result tovel_Config::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

// An absent or empty key entry leaves the object's earlier key in place, while an absent value
// entry empties the value. When the forwarding rule is refused, the new key is already set but the
// value is still the earlier one.
tovel_result tovel_Config::setAll(const tovel_StringMap& Fields) {
  auto key = Fields.find(str.config.Key);
  if (key != Fields.end() && !key->second.empty()) setKey(key->second);
  auto value = Fields.find(str.config.Value);
  const std::string given = value == Fields.end() ? std::string() : value->second;
  if (key != Fields.end() && key->second == str.config.Forward && !VerifyForwardingRule(given))
    return tovel_failure;
  setValue(given);
  return tovel_success;
}

std::string tovel_Config::MissingColumn() const { return row_.first_empty({kKey}); }

tovel_result tovel_Config::VerifyFields() const {
  if (getKey().size() > 0) return tovel_success;
  tovel_assert(getKey().size() > 0);
  return tovel_failure;
}

// The search ignores letter case but the check after it does not, so a key spelled differently
// from its row is reported by the assertion. The object then takes the spelling stored in the
// table. A failed search leaves the row, so that a later update cannot write into one retrieved
// earlier.
tovel_result tovel_Config::retrieveFromKey() {
  const std::string Key = getKey();
  tovel_StringMap FieldValues;
  if (Key.empty() || row_.find_row(str.config.Key, Key, FieldValues) != tovel_success) {
    row_.leave_row();
    return tovel_failure;
  }
  if (FieldValues[str.config.Key] != Key)
    tovel_assertion_failed("FieldValues[str.Config.Key] == Key", __FILE__, __LINE__);
  setKey(FieldValues[str.config.Key]);
  setValue(FieldValues[str.config.Value]);
  row_.forget_changes();
  return tovel_success;
}

// The conversion runs before the fields are collected, so the map given to the insert holds the
// hash, and the object itself keeps the hash afterwards.
tovel_result tovel_Config::createNew() {
  TOVEL_TRACE("Creating new config item: '" + getKey() + "' / '" + ConfigValueForTrace(getKey(), getValue()) +
              "'");
  if (VerifyFields() != tovel_success) return tovel_failure;
  setValue(stored_form(getKey(), getValue()));
  tovel_StringMap Fields;
  getAll(Fields);
  forget_if_address_key(getKey());
  return row_.insert_unique(Fields);
}

// Unlike createNew, this neither checks for an empty key nor looks for a row that already holds
// it; the caller must know that the key is new.
tovel_result tovel_Config::createNewRow(const std::string& Key, const std::string& Value) {
  setKey(Key);
  setValue(stored_form(Key, Value));
  tovel_StringMap Fields;
  getAll(Fields);
  forget_if_address_key(Key);
  return row_.insert(Fields);
}

// Passing true writes both columns although the setters mark nothing as changed. The conversion is
// repeated here because setValue accepts a plain password.
tovel_result tovel_Config::updateDatabase() {
  setValue(stored_form(getKey(), getValue()));
  forget_if_address_key(getKey());
  return row_.write_changed(true);
}

tovel_result tovel_Config::deleteFromKey() {
  if (getKey().empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  forget_if_address_key(getKey());
  return row_.delete_by(str.config.Key, getKey());
}

// The default stands in for a failed retrieval only: a row whose value is empty gives the empty
// string. The call replaces the key and value held by this object.
std::string tovel_Config::QuickValue(const std::string& Key, const std::string& Default) {
  TOVEL_TRACE("Config quick value for: " + Key);
  setKey(Key);
  return retrieveFromKey() == tovel_success ? getValue() : Default;
}

// The retrieval overwrites key and value with the stored ones, so both are set again before the
// write. An update therefore also stores the caller's spelling of the key.
tovel_result tovel_Config::QuickSet(const std::string& Key, const std::string& Value) {
  setKey(Key);
  const bool found = retrieveFromKey() == tovel_success;
  setKey(Key);
  setValue(Value);
  return found ? updateDatabase() : createNew();
}

tovel_result tovel_Config::getAllKeys(tovel_StringList& Keys) {
  TOVEL_TRACE("Finding all keys");
  return row_.scan().fetchAllOfOneColumn(row_.fields(), str.config.Key, Keys);
}

// The pairs come straight from the table, unmasked; pass a value through ConfigValueForTrace
// before tracing it.
tovel_result tovel_Config::retrieveAllKeyValue(tovel_StringMap& Pairs) {
  return row_.scan().fetchAllKeyValuePairs(row_.fields(), str.config.Key, str.config.Value, Pairs);
}

// The cache is rebuilt first, so that a later step reading a setting through it gets the new
// value. A step that fails is reported by an assertion or a trace line and its result is then
// overwritten, so it does not change the success returned at the end.
tovel_result tovel_Config::RefreshDependencies() {
  tovel_result retval = Cache != nullptr ? Cache->Init() : tovel_failure;
  tovel_assert(retval == tovel_success);
  if (DnsSetUpFromConfiguration() != tovel_success) TOVEL_TRACE("Dns_Init() did not succeed");
  retval = TOVEL_UPCALL(DataUpcalls, SetAllowedWcpHosts)();
  tovel_assert(retval == tovel_success);
  if (!RelayHostsReload()) TOVEL_TRACE("There are no relay hosts defined.");
  for (smtp_refresh refresh : {SmtpRefreshMailRewrites, SmtpRefreshToRewrites, SmtpRefreshToForwards,
                               SmtpRefreshBannedFromAddresses}) {
    retval = refresh();
    tovel_assert(retval == tovel_success);
  }
  retval = Cache != nullptr ? Cache->refreshCommandAddresses() : tovel_failure;
  tovel_assert(retval == tovel_success);
  retval = SmtpRefreshRcvDomains();
  tovel_assert(retval == tovel_success);
  TOVEL_UPCALL(DataUpcalls, LoadMaxJobsSetting)();
  DoRescheduleNow();
  if (Global != nullptr) Global->setMaxMailThreads();
  return tovel_success;
}

tovel_result tovel_Config::MakeDefaultsForConfigTable(const std::string& InitialPassword) {
  TOVEL_TRACE("Creating default values for table: " + InQuotes(kConfigShape.table));
  bool all_ok = true;
  TOVEL_SEEDED(createNewRow(str.config.WCPPasswd, InitialPassword), all_ok);
  TOVEL_SEEDED(createNewRow(str.config.WCPHosts, str.misc.loopback), all_ok);
  TOVEL_SEEDED(createNewRow(str.config.DbVersion, specific::ProgramDBSchemaVersion()), all_ok);
  // A secret of any other length counts as a failed seed and is not stored.
  const std::string secret = RandomHexDigits(kAddressKeyDigits);
  TOVEL_SEEDED(secret.size() == kAddressKeyDigits ? createNewRow(str.config.AddressKey, secret) : tovel_failure,
               all_ok);
  clear();
  return all_ok ? tovel_success : tovel_failure;
}

// The host fetched is discarded; the call is made for its rebuild, requested by true, and for its
// answer whether a relay host exists.
bool RelayHostsReload() {
  relay_host unused;
  return Global->getRelayHost(unused, true);
}
