// A posted article becomes one inbound-queue row per list its Newsgroups
// header names (in the order written, a name given twice twice; names that
// are no list are skipped), or one row for the selected group when it has no
// Newsgroups. The incoming-mail thread then treats each row like mail to that
// list, whose own rules decide whether the posting is taken. The client is
// told 240 only when at least one row was stored.
#include <string>

#include "data/cache.h"
#include "data/inmail.h"
#include "foundation/debug.h"
#include "foundation/stringlists.h"
#include "foundation/stringmanip.h"
#include "net/nntp_server.h"
#include "data/brand.h"
#include "foundation/mail_header.h"

namespace {

// The lists named by a Newsgroups value that the server knows, in order.
deqString known_lists(const std::string& newsgroups) {
  deqString pieces, targets;
  Split(',', false, newsgroups, pieces);
  for (std::string piece : pieces) {
    Trim(piece);
    if (!piece.empty() && Cache->isValidListName(piece) == tovel_success)
      targets.push_back(piece);
    else
      TOVEL_TRACE("Attempt to post to non-Tovel group: " + piece);
  }
  return targets;
}

void asserted(tovel_result result) {
  if (result != tovel_success) tovel_assertion_failed("retval == tovel_success", __FILE__, __LINE__);
}

}  // namespace

tovel_result tovel_NNTPServer::SavePostedMessage(const std::string& article, nb_socket& socket) {
  size_t split = article.find("\n\n");
  std::string header_text = article, body;
  if (split != std::string::npos && split > 0) {
    header_text = article.substr(0, split);
    body = article.substr(split + 2);
  }
  tovel_mail_header header(header_text);
  std::string newsgroups = header.get("Newsgroups");
  header.set("To", newsgroups);

  deqString targets;
  if (!newsgroups.empty()) {
    targets = known_lists(newsgroups);
  } else {
    targets.push_back(currentGroup);
    TOVEL_NOTIFY("No Newsgroup header found!");
  }

  if (body.empty()) {
    sendResponse("441 Posting failed - your posting appears to have no message body.\r\n", socket);
    return tovel_success;
  }

  tovel_InMail row(false);
  asserted(row.setByEmail("T"));
  asserted(row.setBody(body));
  asserted(row.setStatus("new"));
  asserted(row.setType("unknown"));
  header.set("X-Mailer", Brand::getName() + " Newsgroup Interface");
  asserted(row.setHdrAll(header.getHeader()));
  asserted(row.setHdrFrom(header.get("From")));
  asserted(row.setHdrFromSpc(row.getHdrFrom()));
  asserted(row.setHdrDate(header.get("Date")));
  asserted(row.setHdrSubject(header.get("Subject")));

  size_t stored = 0;
  for (const std::string& list : targets) {
    if (list.empty()) continue;  // no Newsgroups and no group selected: nowhere to go
    asserted(row.setTo(list));
    asserted(row.setHdrTo(list));
    if (row.createNew() == tovel_success)
      ++stored;
    else
      tovel_assertion_failed("row.createNew() == tovel_success", __FILE__, __LINE__);
  }
  if (stored == 0) {
    sendResponse("441 Posting failed - no newsgroup of this server took the article, so nothing was posted.\r\n",
                 socket);
    return tovel_success;
  }
  sendResponse("240 article posted ok\r\n", socket);
  return tovel_success;
}
