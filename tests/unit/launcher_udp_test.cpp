// The launcher's query over a real UDP socket on 127.0.0.1, against a small
// responder thread: the challenge round trip, a datagram larger than any
// reply, and a port where nothing listens.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <thread>
#include <vector>

#include "launcher/a2s.h"
#include "launcher/udp_query.h"

namespace norvane::launcher {
namespace {

class Winsock : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  }
  void TearDown() override { WSACleanup(); }
};

// A UDP socket on 127.0.0.1 that answers each datagram it receives with
// whatever `answer` returns for it (nothing when empty), until `rounds` ran.
class Responder {
 public:
  using Answer = std::function<std::vector<uint8_t>(const std::vector<uint8_t>& request)>;
  Responder(Answer answer, int rounds) {
    socket_ = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int len = sizeof addr;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, answer, rounds] {
      for (int i = 0; i < rounds; ++i) {
        std::vector<uint8_t> request(2048);
        sockaddr_in from{};
        int fromLen = sizeof from;
        int n = recvfrom(socket_, reinterpret_cast<char*>(request.data()), static_cast<int>(request.size()), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) return;
        request.resize(static_cast<size_t>(n));
        requests.push_back(request);
        std::vector<uint8_t> reply = answer(request);
        if (!reply.empty()) {
          sendto(socket_, reinterpret_cast<const char*>(reply.data()), static_cast<int>(reply.size()), 0,
                 reinterpret_cast<sockaddr*>(&from), fromLen);
        }
      }
    });
  }
  ~Responder() {
    closesocket(socket_);
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }
  std::vector<std::vector<uint8_t>> requests;

 private:
  SOCKET socket_;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::vector<uint8_t> infoReply(const std::string& name) {
  std::vector<uint8_t> r = {0xFF, 0xFF, 0xFF, 0xFF, 0x49, 48};
  for (const std::string& s : {name, std::string("de_nuke"), std::string("cstrike"), std::string("CS")}) {
    r.insert(r.end(), s.begin(), s.end());
    r.push_back(0);
  }
  const uint8_t fields[] = {10, 0, 3, 16, 0, 'd', 'l', 0, 1, '1', 0};
  r.insert(r.end(), std::begin(fields), std::end(fields));
  return r;
}

TEST_F(Winsock, ChallengeThenInfoOverARealSocket) {
  Responder server(
      [](const std::vector<uint8_t>& request) {
        if (request.size() == 25) return std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x41, 1, 2, 3, 4};
        return infoReply("Norvane Loopback");
      },
      2);
  QueryResult r = queryServer({"x", "127.0.0.1", server.port()}, 3000);
  ASSERT_TRUE(r.online) << r.problem;
  EXPECT_EQ(r.info.name, "Norvane Loopback");
  EXPECT_EQ(r.info.players, 3);
  EXPECT_EQ(r.info.maxPlayers, 16);
  ASSERT_EQ(server.requests.size(), 2u);
  std::vector<uint8_t> second = server.requests[1];
  EXPECT_EQ(std::vector<uint8_t>(second.end() - 4, second.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(Winsock, ADatagramLargerThanAnyReplyIsOffline) {
  Responder server(
      [](const std::vector<uint8_t>&) {
        std::vector<uint8_t> big = infoReply(std::string(3000, 'N'));
        return big;
      },
      1);
  QueryResult r = queryServer({"x", "127.0.0.1", server.port()}, 3000);
  EXPECT_FALSE(r.online);
  EXPECT_EQ(r.problem, "oversized reply");
}

TEST_F(Winsock, NothingListeningIsOffline) {
  uint16_t port;
  {
    Responder gone([](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; }, 0);
    port = gone.port();
  }
  QueryResult r = queryServer({"x", "127.0.0.1", port}, 1500);
  EXPECT_FALSE(r.online);
}

}  // namespace
}  // namespace norvane::launcher
