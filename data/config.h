// tovel_Config: the row class of the config table, one row per setting, Key
// (unique, found whatever its letter case) and Value (free text). Running
// code reads settings through Cache->ConfigValue; QuickValue reads the table
// itself and sees a change at once. The two setters mark nothing: an update
// always writes both columns, into the row this object last retrieved or
// created. Every write of WCPPasswd stores its salted hash (a value already in
// stored form is kept, an empty one stays empty), and traces show WCPPasswd and
// AddressKey values as "XXXXX". Objects belong to the thread that made them.
#pragma once

#include <string>

#include "data/row.h"

class tovel_Config {
 public:
  tovel_Config();

  tovel_result setKey(const std::string& Key);
  tovel_result setValue(const std::string& Value);
  const std::string& getKey() const;
  const std::string& getValue() const;
  void clear();

  // "Key" and "Value", each only when non-empty. Always success.
  tovel_result getAll(tovel_StringMap& Fields) const;
  // Key from a non-empty "Key" entry, Value from "Value" (empty when absent);
  // for the key Forward the value must pass VerifyForwardingRule.
  tovel_result setAll(const tovel_StringMap& Fields);
  // The key is non-empty (else the assertion line).
  tovel_result VerifyFields() const;
  // The name of the first required column that is empty; "" when none is.
  std::string MissingColumn() const;

  tovel_result retrieveFromKey();
  // Fails for an empty key and for a key that a live row already holds.
  tovel_result createNew();
  // One seed row, written as given (the password hashed).
  tovel_result createNewRow(const std::string& Key, const std::string& Value);
  tovel_result updateDatabase();
  tovel_result deleteFromKey();

  std::string QuickValue(const std::string& Key, const std::string& Default);
  // Updates the key's row, or creates it when there is none.
  tovel_result QuickSet(const std::string& Key, const std::string& Value);
  tovel_result getAllKeys(tovel_StringList& Keys);
  tovel_result retrieveAllKeyValue(tovel_StringMap& Pairs);

  // Re-applies the stored configuration to the running server; always success.
  static tovel_result RefreshDependencies();
  // The seed rows of a new database: WCPPasswd (the installation's password),
  // WCPHosts "127.0.0.1", DbVersion and a fresh AddressKey; failure when a row
  // could not be written (the others are written all the same).
  tovel_result MakeDefaultsForConfigTable(const std::string& InitialPassword);

 private:
  tovel_Row row_;
};

// A value as traces may show it: "XXXXX" for the keys that hold secrets.
std::string ConfigValueForTrace(const std::string& Key, const std::string& Value);

// Rebuilds the relay-host list from Relay; true when there is a relay host.
bool RelayHostsReload();
