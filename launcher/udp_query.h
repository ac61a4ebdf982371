// The information query over a real UDP socket (Winsock). Call WSAStartup
// once before the first query.
#pragma once

#include "launcher/a2s_query.h"
#include "launcher/server_list.h"

namespace norvane::launcher {

// Resolves the server's IPv4 address, queries it from a socket connected to
// that address (so only its datagrams arrive) and closes the socket again.
// Offline when the name does not resolve or nothing valid comes back within
// `timeoutMs`.
QueryResult queryServer(const ServerEntry& server, int timeoutMs);

}  // namespace norvane::launcher
