// The launcher's server query: the reply parser against good replies and a
// fuzz-style table of mangled ones, each parsed from a buffer that ends right
// before an unreadable page, so that a read past the end crashes the test;
// and the request/challenge exchange over a scripted link.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "launcher/a2s.h"
#include "launcher/a2s_query.h"

namespace norvane::launcher {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes placed so that the first byte after them lies on a page that cannot
// be read or written: one read past the end is an access violation.
class GuardedBytes {
 public:
  explicit GuardedBytes(const Bytes& bytes) : size_(bytes.size()) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    size_t page = si.dwPageSize;
    size_t dataPages = bytes.size() / page + 1;
    base_ = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, (dataPages + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base_) return;
    DWORD old = 0;
    guardOk_ = VirtualProtect(base_ + dataPages * page, page, PAGE_NOACCESS, &old) != FALSE;
    data_ = base_ + dataPages * page - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  ~GuardedBytes() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  bool ready() const { return base_ && guardOk_; }
  std::span<const uint8_t> span() const { return {data_, size_}; }
  // Whether the byte right after the data is really unreadable.
  bool guarded() const {
    MEMORY_BASIC_INFORMATION mbi{};
    return VirtualQuery(data_ + size_, &mbi, sizeof mbi) == sizeof mbi && mbi.Protect == PAGE_NOACCESS;
  }

 private:
  size_t size_;
  uint8_t* base_ = nullptr;
  uint8_t* data_ = nullptr;
  bool guardOk_ = false;
};

Reply parseGuarded(const Bytes& bytes) {
  GuardedBytes guarded(bytes);
  EXPECT_TRUE(guarded.ready());
  return parseInfoReply(guarded.span());
}

// Builds reply datagrams field by field and remembers where they may end.
class Packet {
 public:
  Packet& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Packet& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Packet& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Packet& u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
  Packet& str(const std::string& s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return u8(0);
  }
  Packet& header(uint8_t type) { return u32(0xFFFFFFFF).u8(type); }
  // A length at which the reply is complete too (optional data follows).
  Packet& mayEndHere() {
    completeAt.insert(bytes.size());
    return *this;
  }
  Bytes bytes;
  std::set<size_t> completeAt;
};

struct Sample {
  const char* name;
  Packet packet;
  ReplyKind kind;
  ServerInfo info;  // expected, for Info
};

Packet sourceBody(const std::string& name, uint16_t appId) {
  Packet p;
  p.header(0x49).u8(48).str(name).str("de_dust2").str("cstrike").str("Counter-Strike").u16(appId);
  p.u8(12).u8(32).u8(2).u8('d').u8('l').u8(0).u8(1);
  return p;
}

std::vector<Sample> samples() {
  std::vector<Sample> out;
  ServerInfo source{"Norvane #1 Public", "de_dust2", "cstrike", "Counter-Strike", 12, 32, 2, false};

  Packet plain = sourceBody("Norvane #1 Public", 10);
  plain.str("1.1.2.7/Stdio").mayEndHere();
  out.push_back({"source", plain, ReplyKind::Info, source});

  Packet edf = sourceBody("Norvane #1 Public", 10);
  edf.str("1.1.2.7/Stdio").mayEndHere().u8(0x80 | 0x10 | 0x40 | 0x20 | 0x01);
  edf.u16(27015).u64(90000000000000001ULL).u16(27020).str("Norvane TV").str("casual,sk").u64(10).mayEndHere();
  out.push_back({"source with extra data", edf, ReplyKind::Info, source});

  Packet ship = sourceBody("Norvane #1 Public", 2400);
  ship.u8(1).u8(3).u8(60).str("1.0.0.4").mayEndHere();
  out.push_back({"source of The Ship", ship, ReplyKind::Info, source});

  ServerInfo gold{"Norvane #2 Dust2", "de_inferno", "cstrike", "Counter-Strike", 5, 20, 1, true};
  Packet goldPlain;
  goldPlain.header(0x6D).str("127.0.0.1:27016").str("Norvane #2 Dust2").str("de_inferno").str("cstrike");
  goldPlain.str("Counter-Strike").u8(5).u8(20).u8(47).u8('d').u8('w').u8(0).u8(0).u8(1).u8(1).mayEndHere();
  out.push_back({"goldsrc", goldPlain, ReplyKind::Info, gold});

  Packet goldMod;
  goldMod.header(0x6D).str("127.0.0.1:27016").str("Norvane #2 Dust2").str("de_inferno").str("cstrike");
  goldMod.str("Counter-Strike").u8(5).u8(20).u8(47).u8('d').u8('w').u8(0).u8(1);
  goldMod.str("http://mod.example").str("http://mod.example/dl").u8(0).u32(1).u32(184000000).u8(0).u8(1);
  goldMod.u8(1).u8(1).mayEndHere();
  out.push_back({"goldsrc with mod data", goldMod, ReplyKind::Info, gold});

  Packet challenge;
  challenge.header(0x41).u32(0x0A0B0C0D).mayEndHere();
  out.push_back({"challenge", challenge, ReplyKind::Challenge, {}});
  return out;
}

void expectInfo(const ServerInfo& want, const ServerInfo& got) {
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.map, want.map);
  EXPECT_EQ(got.folder, want.folder);
  EXPECT_EQ(got.game, want.game);
  EXPECT_EQ(got.players, want.players);
  EXPECT_EQ(got.maxPlayers, want.maxPlayers);
  EXPECT_EQ(got.bots, want.bots);
  EXPECT_EQ(got.goldSrc, want.goldSrc);
}

TEST(A2sGuardedBuffer, TheByteAfterTheDataCannotBeRead) {
  for (size_t n : {0u, 1u, 9u, 1400u, 4096u}) {
    GuardedBytes g(Bytes(n, 0x41));
    ASSERT_TRUE(g.ready());
    EXPECT_TRUE(g.guarded()) << n;
    EXPECT_EQ(g.span().size(), n);
  }
}

TEST(A2sRequest, IsTheStandardQueryWithTheChallengeAppended) {
  Bytes plain = buildInfoRequest();
  Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 'T'};
  for (char c : std::string("Source Engine Query")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0);
  EXPECT_EQ(plain, expected);
  uint8_t challenge[4] = {0x0D, 0x0C, 0x0B, 0x0A};
  Bytes again = buildInfoRequest(challenge);
  expected.insert(expected.end(), challenge, challenge + 4);
  EXPECT_EQ(again, expected);
}

TEST(A2sParser, ReadsEveryReplyForm) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    Reply r = parseGuarded(s.packet.bytes);
    ASSERT_EQ(r.kind, s.kind) << r.problem;
    if (s.kind == ReplyKind::Info) expectInfo(s.info, r.info);
    if (s.kind == ReplyKind::Challenge) {
      EXPECT_EQ(Bytes(r.challenge, r.challenge + 4), (Bytes{0x0D, 0x0C, 0x0B, 0x0A}));
    }
  }
}

TEST(A2sParser, EveryTruncationIsMalformedUnlessTheReplyMayEndThere) {
  for (const Sample& s : samples()) {
    for (size_t len = 0; len < s.packet.bytes.size(); ++len) {
      SCOPED_TRACE(std::string(s.name) + " cut to " + std::to_string(len));
      Reply r = parseGuarded(Bytes(s.packet.bytes.begin(), s.packet.bytes.begin() + static_cast<long>(len)));
      if (s.packet.completeAt.count(len)) {
        EXPECT_EQ(r.kind, s.kind);
      } else {
        EXPECT_EQ(r.kind, ReplyKind::Malformed);
      }
    }
  }
}

// Whatever a mangled reply yields, its texts came from inside the datagram.
void expectSane(const Reply& r, size_t datagramSize) {
  if (r.kind != ReplyKind::Info) return;
  size_t texts = r.info.name.size() + r.info.map.size() + r.info.folder.size() + r.info.game.size();
  EXPECT_LT(texts, datagramSize);
  EXPECT_GE(r.info.players, 0);
  EXPECT_LE(r.info.players, 255);
  EXPECT_LE(r.info.maxPlayers, 255);
}

TEST(A2sParser, MangledRepliesNeverCrashOrReadPastTheDatagram) {
  struct Mangle {
    const char* name;
    Bytes (*apply)(Bytes, size_t);
  };
  const Mangle mangles[] = {
      {"byte zeroed", [](Bytes b, size_t i) { b[i] = 0x00; return b; }},
      {"byte set to FF", [](Bytes b, size_t i) { b[i] = 0xFF; return b; }},
      {"byte set to 0x01 (mod and flag bit)", [](Bytes b, size_t i) { b[i] = 0x01; return b; }},
      {"byte removed", [](Bytes b, size_t i) { b.erase(b.begin() + static_cast<long>(i)); return b; }},
      {"NUL inserted", [](Bytes b, size_t i) { b.insert(b.begin() + static_cast<long>(i), 0); return b; }},
  };
  size_t cases = 0;
  for (const Sample& s : samples()) {
    for (const Mangle& m : mangles) {
      for (size_t i = 0; i < s.packet.bytes.size(); ++i) {
        Bytes mangled = m.apply(s.packet.bytes, i);
        Reply r = parseGuarded(mangled);
        expectSane(r, mangled.size());
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 1000u);
}

TEST(A2sParser, StringsWithoutTheirEndAreMalformed) {
  for (const Sample& s : samples()) {
    if (s.kind != ReplyKind::Info) continue;
    SCOPED_TRACE(s.name);
    Bytes noNul;
    for (uint8_t b : s.packet.bytes) {
      if (b != 0) noNul.push_back(b);
    }
    EXPECT_EQ(parseGuarded(noNul).kind, ReplyKind::Malformed);
  }
}

TEST(A2sParser, RefusesOversizedSplitAndForeignReplies) {
  Packet big = sourceBody(std::string(1400, 'N'), 10);
  big.str("1.0");
  EXPECT_EQ(parseGuarded(big.bytes).problem, "oversized reply");

  // Exactly the largest size still counts; one byte more does not.
  Packet fit = sourceBody("", 10);
  fit.str("1.0");
  size_t room = kMaxReplySize - fit.bytes.size();
  Packet exact = sourceBody(std::string(room, 'N'), 10);
  exact.str("1.0");
  ASSERT_EQ(exact.bytes.size(), kMaxReplySize);
  EXPECT_EQ(parseGuarded(exact.bytes).kind, ReplyKind::Info);
  Bytes over = exact.bytes;
  over.push_back(0);
  EXPECT_EQ(parseGuarded(over).kind, ReplyKind::Malformed);

  Bytes split = samples()[0].packet.bytes;
  split[0] = 0xFE;
  EXPECT_EQ(parseGuarded(split).problem, "split reply");
  Bytes players = samples()[0].packet.bytes;
  players[4] = 0x44;  // a player list is not an answer to this query
  EXPECT_EQ(parseGuarded(players).kind, ReplyKind::Malformed);
  Bytes badHeader = samples()[0].packet.bytes;
  badHeader[2] = 0x00;
  EXPECT_EQ(parseGuarded(badHeader).kind, ReplyKind::Malformed);
  Packet longChallenge;
  longChallenge.header(0x41).u32(1).u8(0);
  EXPECT_EQ(parseGuarded(longChallenge.bytes).kind, ReplyKind::Malformed);
}

TEST(A2sParser, RandomRepliesNeverCrash) {
  uint64_t state = 0x9E3779B97F4A7C15ULL;  // fixed seed: the same cases on every run
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const uint8_t types[] = {0x41, 0x49, 0x6D};
  for (int round = 0; round < 20000; ++round) {
    size_t len = next() % 1500;
    Bytes b(len);
    for (uint8_t& x : b) {
      uint64_t r = next() % 8;
      x = r < 3 ? 0 : static_cast<uint8_t>(next());  // many NULs, so strings do end
    }
    if (len >= 5) {
      b[0] = b[1] = b[2] = b[3] = 0xFF;
      b[4] = types[next() % 3];
    }
    expectSane(parseGuarded(b), len);
  }
}

// ------------------------------------------------------------------ the exchange

// A link that answers from a script and keeps a fake clock.
class ScriptedLink : public DatagramLink {
 public:
  struct Step {
    Wait wait;
    Bytes datagram;
    int takesMs;  // how long the wait lasts
  };
  std::deque<Step> steps;
  std::vector<Bytes> sent;
  int64_t clock = 1000;

  bool send(std::span<const uint8_t> d) override {
    sent.emplace_back(d.begin(), d.end());
    return true;
  }
  Wait receive(int waitMs, std::vector<uint8_t>& datagram) override {
    if (steps.empty() || steps.front().takesMs > waitMs) {
      clock += waitMs;
      return Wait::Timeout;
    }
    Step s = steps.front();
    steps.pop_front();
    clock += s.takesMs;
    datagram = s.datagram;
    return s.wait;
  }
  int64_t nowMs() override { return clock; }
};

Bytes challengeReply() { return samples()[5].packet.bytes; }
Bytes infoReply() { return samples()[0].packet.bytes; }

TEST(A2sQuery, PlainReplyIsOnlineWithItsRoundTrip) {
  ScriptedLink link;
  link.steps.push_back({DatagramLink::Wait::Datagram, infoReply(), 37});
  QueryResult r = queryInfo(link, 2000);
  ASSERT_TRUE(r.online) << r.problem;
  EXPECT_EQ(r.info.map, "de_dust2");
  EXPECT_EQ(r.pingMs, 37);
  EXPECT_EQ(link.sent, std::vector<Bytes>{buildInfoRequest()});
}

TEST(A2sQuery, ChallengeIsAnsweredWithTheRequestAndTheChallenge) {
  ScriptedLink link;
  link.steps.push_back({DatagramLink::Wait::Datagram, challengeReply(), 20});
  link.steps.push_back({DatagramLink::Wait::Datagram, infoReply(), 25});
  QueryResult r = queryInfo(link, 2000);
  ASSERT_TRUE(r.online) << r.problem;
  EXPECT_EQ(r.pingMs, 25);  // the round trip of the request that was answered
  ASSERT_EQ(link.sent.size(), 2u);
  uint8_t challenge[4] = {0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(link.sent[1], buildInfoRequest(challenge));
}

TEST(A2sQuery, OfflineCases) {
  struct Case {
    const char* name;
    std::vector<ScriptedLink::Step> steps;
    size_t sends;
  };
  Bytes truncated = infoReply();
  truncated.resize(20);
  const Case cases[] = {
      {"no answer", {}, 1},
      {"answer after the timeout", {{DatagramLink::Wait::Datagram, infoReply(), 2500}}, 1},
      {"challenge, then silence", {{DatagramLink::Wait::Datagram, challengeReply(), 10}}, 2},
      {"challenges without end",
       {{DatagramLink::Wait::Datagram, challengeReply(), 10},
        {DatagramLink::Wait::Datagram, challengeReply(), 10},
        {DatagramLink::Wait::Datagram, challengeReply(), 10},
        {DatagramLink::Wait::Datagram, challengeReply(), 10},
        {DatagramLink::Wait::Datagram, infoReply(), 10}},
       4},
      {"truncated reply", {{DatagramLink::Wait::Datagram, truncated, 10}}, 1},
      {"oversized reply", {{DatagramLink::Wait::Datagram, Bytes(kMaxReplySize + 1, 0xFF), 10}}, 1},
      {"receive error (nothing listens)", {{DatagramLink::Wait::Error, {}, 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedLink link;
    link.steps.assign(c.steps.begin(), c.steps.end());
    QueryResult r = queryInfo(link, 2000);
    EXPECT_FALSE(r.online);
    EXPECT_FALSE(r.problem.empty());
    EXPECT_EQ(link.sent.size(), c.sends);
    EXPECT_LE(link.clock - 1000, 2000);  // never waits beyond the timeout
  }
}

}  // namespace
}  // namespace norvane::launcher
