// One information query against one server: the request, the challenge
// round trip that current servers ask for, and the time the answer took.
// The network sits behind DatagramLink, so the exchange itself is plain logic.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "launcher/a2s.h"

namespace norvane::launcher {

// A connected datagram socket, or a stand-in for one.
class DatagramLink {
 public:
  virtual ~DatagramLink() = default;
  // Sends one datagram; false when it could not be sent.
  virtual bool send(std::span<const uint8_t> datagram) = 0;
  enum class Wait { Datagram, Timeout, Error };
  // Waits at most `waitMs` milliseconds for one datagram and puts it into
  // `datagram`. A datagram larger than the link can take arrives as one of
  // more than kMaxReplySize bytes, so the parser refuses it.
  virtual Wait receive(int waitMs, std::vector<uint8_t>& datagram) = 0;
  // A monotonic clock in milliseconds.
  virtual int64_t nowMs() = 0;
};

struct QueryResult {
  bool online = false;
  ServerInfo info;       // when online
  int pingMs = 0;        // when online: the last request's round trip
  std::string problem;   // when offline: why, for the record (not shown)
};

// Server offline unless it answers within `timeoutMs` in all. A challenge
// reply is answered by sending the request again with the challenge; at most
// `maxChallenges` of them are followed. A malformed reply ends the query.
QueryResult queryInfo(DatagramLink& link, int timeoutMs, int maxChallenges = 3);

}  // namespace norvane::launcher
