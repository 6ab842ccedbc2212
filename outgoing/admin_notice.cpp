// The administrator's notice of a possible database corruption is a server
// message to the configured AdminEmail; with none configured there is nobody
// to tell, which is not a failure.
#include <string>

#include "data/cache.h"
#include "foundation/debug.h"
#include "foundation/vocab.h"
#include "data/brand.h"
#include "outgoing/send_message.h"
#include "outgoing/server_messages.h"

tovel_result tovel_send_admin_notice(const std::string& text) {
  const std::string admin = Cache != nullptr ? Cache->ConfigValue(str.config.AdminEmail, "") : "";
  if (admin.empty()) return tovel_success;
  const std::string sender = Brand::getEmailNameAt() + DetermineFromTovelAddress("", "");
  return sendTovelMessage("", "Possible Database Corruption", "", sender, sender, admin,
                          Brand::getName() + " - Possible Database Corruption Detected", text, "", "", "", false,
                          "7");
}
