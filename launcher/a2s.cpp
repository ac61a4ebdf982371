#include "launcher/a2s.h"

#include <cstring>
#include <optional>

namespace norvane::launcher {

namespace {

constexpr uint8_t kSinglePacket[4] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kSplitPacket[4] = {0xFE, 0xFF, 0xFF, 0xFF};
constexpr char kQueryText[] = "Source Engine Query";  // sent with its NUL

constexpr uint8_t kTypeChallenge = 0x41;  // 'A'
constexpr uint8_t kTypeInfo = 0x49;       // 'I'
constexpr uint8_t kTypeGoldSrc = 0x6D;    // 'm'

constexpr uint16_t kTheShipAppId = 2400;  // its replies carry three more bytes

// Extra data flags of the newer reply, in the order their fields follow.
constexpr uint8_t kEdfPort = 0x80;
constexpr uint8_t kEdfSteamId = 0x10;
constexpr uint8_t kEdfSourceTv = 0x40;
constexpr uint8_t kEdfKeywords = 0x20;
constexpr uint8_t kEdfGameId = 0x01;

// Reads little-endian fields front to back; every read checks what is left
// and a failed read leaves the reader failed for good.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  bool ok() const { return ok_; }
  size_t left() const { return data_.size() - pos_; }

  std::optional<uint8_t> byte() {
    if (!ok_ || left() < 1) return fail<uint8_t>();
    return data_[pos_++];
  }
  std::optional<uint16_t> u16() {
    if (!ok_ || left() < 2) return fail<uint16_t>();
    uint16_t v = static_cast<uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
  }
  bool skip(size_t n) {
    if (!ok_ || left() < n) {
      ok_ = false;
      return false;
    }
    pos_ += n;
    return true;
  }
  // A NUL-terminated string that ends inside the data.
  std::optional<std::string> cstr() {
    if (!ok_) return fail<std::string>();
    const uint8_t* begin = data_.data() + pos_;
    const void* nul = std::memchr(begin, 0, left());
    if (!nul) return fail<std::string>();
    size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - begin);
    std::string s(reinterpret_cast<const char*>(begin), len);
    pos_ += len + 1;
    return s;
  }

 private:
  template <class T>
  std::optional<T> fail() {
    ok_ = false;
    return std::nullopt;
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

Reply malformed(std::string problem) {
  Reply r;
  r.kind = ReplyKind::Malformed;
  r.problem = std::move(problem);
  return r;
}

// The newer reply (0x49), read after its type byte.
Reply parseSourceInfo(Reader& in) {
  Reply r;
  ServerInfo& info = r.info;
  in.skip(1);  // protocol version
  auto name = in.cstr();
  auto map = in.cstr();
  auto folder = in.cstr();
  auto game = in.cstr();
  auto appId = in.u16();
  auto players = in.byte();
  auto maxPlayers = in.byte();
  auto bots = in.byte();
  in.skip(4);  // server type, environment, visibility, VAC
  if (!in.ok()) return malformed("truncated information reply");
  if (*appId == kTheShipAppId && !in.skip(3)) return malformed("truncated information reply");
  auto version = in.cstr();
  if (!version) return malformed("truncated information reply");
  if (in.left() > 0) {
    uint8_t flags = *in.byte();
    if (flags & kEdfPort) in.skip(2);
    if (flags & kEdfSteamId) in.skip(8);
    if (flags & kEdfSourceTv) {
      in.skip(2);
      in.cstr();
    }
    if (flags & kEdfKeywords) in.cstr();
    if (flags & kEdfGameId) in.skip(8);
    if (!in.ok()) return malformed("truncated extra data");
  }
  info.name = std::move(*name);
  info.map = std::move(*map);
  info.folder = std::move(*folder);
  info.game = std::move(*game);
  info.players = *players;
  info.maxPlayers = *maxPlayers;
  info.bots = *bots;
  info.goldSrc = false;
  r.kind = ReplyKind::Info;
  return r;
}

// The older reply (0x6D), read after its type byte.
Reply parseGoldSrcInfo(Reader& in) {
  Reply r;
  ServerInfo& info = r.info;
  in.cstr();  // the server's own address
  auto name = in.cstr();
  auto map = in.cstr();
  auto folder = in.cstr();
  auto game = in.cstr();
  auto players = in.byte();
  auto maxPlayers = in.byte();
  in.skip(4);  // protocol, server type, environment, visibility
  auto isMod = in.byte();
  if (!in.ok()) return malformed("truncated information reply");
  if (*isMod == 1) {
    in.cstr();    // mod web address
    in.cstr();    // mod download address
    in.skip(1);   // NUL
    in.skip(4);   // mod version
    in.skip(4);   // mod size
    in.skip(2);   // server-side only, own DLL
  }
  in.skip(1);  // VAC
  auto bots = in.byte();
  if (!in.ok()) return malformed("truncated information reply");
  info.name = std::move(*name);
  info.map = std::move(*map);
  info.folder = std::move(*folder);
  info.game = std::move(*game);
  info.players = *players;
  info.maxPlayers = *maxPlayers;
  info.bots = *bots;
  info.goldSrc = true;
  r.kind = ReplyKind::Info;
  return r;
}

}  // namespace

std::vector<uint8_t> buildInfoRequest(const uint8_t* challenge) {
  std::vector<uint8_t> out(std::begin(kSinglePacket), std::end(kSinglePacket));
  out.push_back('T');
  out.insert(out.end(), kQueryText, kQueryText + sizeof kQueryText);  // with the NUL
  if (challenge) out.insert(out.end(), challenge, challenge + 4);
  return out;
}

Reply parseInfoReply(std::span<const uint8_t> datagram) {
  if (datagram.size() > kMaxReplySize) return malformed("oversized reply");
  if (datagram.size() < 5) return malformed("truncated reply header");
  if (std::memcmp(datagram.data(), kSplitPacket, 4) == 0) return malformed("split reply");
  if (std::memcmp(datagram.data(), kSinglePacket, 4) != 0) return malformed("unknown packet header");
  Reader in(datagram.subspan(5));
  switch (datagram[4]) {
    case kTypeChallenge: {
      if (datagram.size() != 9) return malformed("challenge reply of wrong length");
      Reply r;
      r.kind = ReplyKind::Challenge;
      std::memcpy(r.challenge, datagram.data() + 5, 4);
      return r;
    }
    case kTypeInfo:
      return parseSourceInfo(in);
    case kTypeGoldSrc:
      return parseGoldSrcInfo(in);
    default:
      return malformed("unexpected reply type");
  }
}

}  // namespace norvane::launcher
