// Bringing the process up and down. main creates one tovel_Init; init()
// creates the process singletons in their fixed order and runs the start-up
// checks; the destructor is the shutdown, which deletes the singletons in
// their fixed order and leaves every pointer null. A failed step shows its
// message and makes init() return false.
#pragma once

#include <string>

#include "foundation/result.h"

class tovel_Init {
 public:
  tovel_Init() = default;
  ~tovel_Init();
  tovel_Init(const tovel_Init&) = delete;
  tovel_Init& operator=(const tovel_Init&) = delete;

  bool init(const std::string& program_path);

  // Loads the configured DNS servers into the resolver.
  static tovel_result Dns_Init();

 private:
  static bool init_objectspace();
  static bool deinit_objectspace();
};

// The process singletons, created and deleted in the orders written down in
// one table (app/singletons.cpp).
// The advice shown when the machine's name resolves to 127.0.0.1; the server
// start shows it, once, not every administrative command.
void WarnAboutHostName();
void CreateEarlySingletons();
void CreateLateSingletons();
void DeleteSingletons();
