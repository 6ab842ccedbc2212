// The listing, overview, header and search commands of the NNTP session are
// not built yet: each answers one 5xx line saying so, and the session goes on.
#include <string>

#include "net/nntp_server.h"

namespace {

void not_available(tovel_NNTPServer& session, nb_socket& socket, const std::string& word) {
  session.sendResponse("503 " + word + " is not available yet.\r\n", socket);
}

}  // namespace

void tovel_NNTPServer::do_nntp_list(nb_socket& socket) { not_available(*this, socket, "LIST"); }
void tovel_NNTPServer::do_nntp_newgroups(nb_socket& socket) { not_available(*this, socket, "NEWGROUPS"); }
void tovel_NNTPServer::do_nntp_newnews(nb_socket& socket) { not_available(*this, socket, "NEWNEWS"); }
void tovel_NNTPServer::do_nntp_xover(nb_socket& socket) { not_available(*this, socket, "XOVER"); }
void tovel_NNTPServer::do_nntp_xhdr(nb_socket& socket) { not_available(*this, socket, "XHDR"); }
void tovel_NNTPServer::do_nntp_xpat(nb_socket& socket) { not_available(*this, socket, "XPAT"); }
void tovel_NNTPServer::do_nntp_search(nb_socket& socket) { not_available(*this, socket, "SEARCH"); }
