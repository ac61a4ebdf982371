#include "launcher/udp_query.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <string>

namespace norvane::launcher {

namespace {

class SocketLink final : public DatagramLink {
 public:
  explicit SocketLink(SOCKET s) : socket_(s) {}
  ~SocketLink() override { closesocket(socket_); }
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  bool send(std::span<const uint8_t> datagram) override {
    int n = ::send(socket_, reinterpret_cast<const char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
    return n == static_cast<int>(datagram.size());
  }

  Wait receive(int waitMs, std::vector<uint8_t>& datagram) override {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_, &readable);
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    int ready = select(/*nfds=*/0, &readable, nullptr, nullptr, &tv);
    if (ready == 0) return Wait::Timeout;
    if (ready < 0) return Wait::Error;
    // One byte more than a reply may have: a longer datagram arrives cut to
    // this size (WSAEMSGSIZE) and the parser refuses it as oversized.
    datagram.resize(kMaxReplySize + 1);
    int n = recv(socket_, reinterpret_cast<char*>(datagram.data()), static_cast<int>(datagram.size()), 0);
    if (n == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEMSGSIZE) return Wait::Datagram;
      return Wait::Error;  // for example WSAECONNRESET: nothing listens there
    }
    datagram.resize(static_cast<size_t>(n));
    return Wait::Datagram;
  }

  int64_t nowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

 private:
  SOCKET socket_;
};

QueryResult offline(std::string problem) {
  QueryResult r;
  r.problem = std::move(problem);
  return r;
}

}  // namespace

QueryResult queryServer(const ServerEntry& server, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  std::string port = std::to_string(server.port);
  if (getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    return offline("name not resolved");
  }
  SOCKET s = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  if (s == INVALID_SOCKET) {
    freeaddrinfo(found);
    return offline("no socket");
  }
  SocketLink link(s);
  int connected = connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen));
  freeaddrinfo(found);
  if (connected != 0) return offline("connect failed");
  return queryInfo(link, timeoutMs);
}

}  // namespace norvane::launcher
