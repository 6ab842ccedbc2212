#include "wcp/wcp_server.h"

std::atomic<bool> tvl_WcpServer::ENABLE_WCP_CONSOLE_TRACE{false};

bool tvl_WcpServer::initWcp() { return true; }

void tvl_WcpServer::exitWcp() {}

tovel_result tvl_WcpServer::ConfigSetAllowedWCPHosts() { return tovel_failure; }
