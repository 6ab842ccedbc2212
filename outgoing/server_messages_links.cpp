// The Message-Id template of list postings and member messages belongs to the
// personal addresses of incoming mail; until it is reachable from there, the
// same template is made here.
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "outgoing/brand.h"
#include "outgoing/server_message_parts.h"

std::string ServerMessageIdTemplate() {
  return "<" + ToUpperCase(Brand::getEmailName()) + "-$subst('Recip.MemberID')-$subst('Outmail.MessageID')-" +
         tvl_time_and_date_now().format("%Y.%m.%d-%H.%M.%S") +
         "--$subst('recip.poundemail')@$subst('site.domainname')>";
}
