// The servers' standard information query (A2S_INFO over UDP): the request
// datagram and the parser for the replies. Plain values in, plain values out;
// the reply comes from the network, so the parser trusts no length in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvane::launcher {

// The largest single-datagram reply the protocol allows; anything longer is
// refused as oversized.
inline constexpr size_t kMaxReplySize = 1400;

// What a server tells about itself. Texts are the server's bytes as sent
// (normally UTF-8); showing them is the caller's business.
struct ServerInfo {
  std::string name;
  std::string map;
  std::string folder;
  std::string game;
  int players = 0;
  int maxPlayers = 0;
  int bots = 0;
  bool goldSrc = false;  // the older reply form (0x6D)
};

enum class ReplyKind {
  Info,       // a complete information reply; `info` is filled
  Challenge,  // the server wants the request again with `challenge` appended
  Malformed,  // anything else; `problem` says what was wrong
};

struct Reply {
  ReplyKind kind = ReplyKind::Malformed;
  ServerInfo info;
  uint8_t challenge[4] = {};
  std::string problem;
};

// The request: FF FF FF FF 'T' "Source Engine Query" NUL, followed by the
// four challenge bytes when the server asked for them.
std::vector<uint8_t> buildInfoRequest(const uint8_t* challenge = nullptr);

// Parses one reply datagram. Never reads outside `datagram`; a reply that is
// truncated, oversized, split over several datagrams, of another type, or
// whose strings run past its end is Malformed.
Reply parseInfoReply(std::span<const uint8_t> datagram);

}  // namespace norvane::launcher
