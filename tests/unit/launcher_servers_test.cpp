// The launcher's server list (build defaults, settings file) and the texts of
// a server line in its window.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "launcher/server_list.h"
#include "launcher/server_row.h"
#include "windows/product_url.h"

namespace norvane::launcher {
namespace {

std::string productDomain() {
  std::string url = kProductUrl;
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  return url.substr(start, url.find('/', start) - start);
}

TEST(DefaultServers, SevenOnTheProductDomainAndTheCasualServerOn27022) {
  ServerList list = defaultServers();
  ASSERT_EQ(list.cs16.size(), 7u);
  ASSERT_EQ(list.cs2.size(), 1u);
  std::set<std::string> addresses;
  for (const ServerEntry& s : list.cs16) {
    EXPECT_TRUE(s.host.ends_with("." + productDomain())) << s.host;
    EXPECT_FALSE(s.label.empty());
    addresses.insert(s.address());
  }
  EXPECT_EQ(addresses.size(), 7u);
  EXPECT_TRUE(list.cs2[0].host.ends_with("." + productDomain())) << list.cs2[0].host;
  EXPECT_EQ(list.cs2[0].port, 27022);
  EXPECT_NE(list.cs2[0].label.find("CS2 Casual"), std::string::npos);
}

ServerList twoDefaults() {
  ServerList d;
  d.cs16 = {{"Default A", "a.norvane.sk", 27015}};
  d.cs2 = {{"Default B", "b.norvane.sk", 27022}};
  return d;
}

TEST(ServerSettings, ReadsServersCommentsBlankLinesAndWindowsLineEnds) {
  const std::string text =
      "\xEF\xBB\xBF# Norvane servery\r\n"
      "\r\n"
      "; ďalší komentár\r\n"
      "cs16 = Norvane Verejný | 127.0.0.1:27015\r\n"
      "  CS16=10.0.0.7:27016  \r\n"
      "cs2 = Casual | cs2.example.org:27022";
  auto list = parseServerSettings(text, twoDefaults());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->cs16.size(), 2u);
  EXPECT_EQ(list->cs16[0].label, "Norvane Verejný");
  EXPECT_EQ(list->cs16[0].address(), "127.0.0.1:27015");
  EXPECT_EQ(list->cs16[1].label, "10.0.0.7:27016");  // no name: the address stands for it
  EXPECT_EQ(list->cs16[1].port, 27016);
  ASSERT_EQ(list->cs2.size(), 1u);
  EXPECT_EQ(list->cs2[0].address(), "cs2.example.org:27022");
}

TEST(ServerSettings, AGameWithoutLinesKeepsItsDefaults) {
  auto onlyCs2 = parseServerSettings("cs2 = X | x.example:1\n", twoDefaults());
  ASSERT_TRUE(onlyCs2);
  EXPECT_EQ(onlyCs2->cs16[0].label, "Default A");
  EXPECT_EQ(onlyCs2->cs2[0].label, "X");
}

TEST(ServerSettings, DamagedTextsAreRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += "cs16 = s.example:" + std::to_string(27015 + i) + "\n";
  const Case cases[] = {
      {"no equals sign", "cs16 127.0.0.1:27015\n", "riadok 1: chýba znak ="},
      {"unknown game", "\ncsgo = 127.0.0.1:27015\n", "riadok 2: neznáma hra „csgo“"},
      {"no address", "cs16 = Meno | \n", "riadok 1: chýba adresa servera"},
      {"empty name", "cs16 = | 127.0.0.1:1\n", "riadok 1: pred znakom | chýba názov servera"},
      {"no port", "cs16 = 127.0.0.1\n", "nemá tvar server:port"},
      {"port zero", "cs16 = 127.0.0.1:0\n", "neplatný port"},
      {"port too large", "cs16 = 127.0.0.1:65536\n", "neplatný port"},
      {"port not a number", "cs16 = 127.0.0.1:27o15\n", "neplatný port"},
      {"empty host", "cs16 = :27015\n", "neplatný názov servera"},
      {"host with blank", "cs16 = my host:27015\n", "neplatný názov servera"},
      {"host with empty label", "cs16 = a..b:27015\n", "neplatný názov servera"},
      {"IPv6 address", "cs16 = [::1]:27015\n", "neplatný názov servera"},
      {"eight CS 1.6 servers", eight, "príliš veľa serverov CS 1.6 (najviac 7)"},
      {"two CS 2 servers", "cs2 = a.example:1\ncs2 = b.example:2\n", "príliš veľa serverov CS2 (najviac 1)"},
      {"only comments", "# nic\n\n", "súbor neobsahuje žiadny server"},
      {"empty", "", "súbor neobsahuje žiadny server"},
      {"not UTF-8", "cs16 = Hr\xE1\xE8 | a.example:1\n", "súbor nie je v kódovaní UTF-8"},
      {"too large", "cs16 = a.example:1\n" + std::string(64 * 1024, '#'), "súbor je väčší ako 64 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = parseServerSettings(c.text, twoDefaults());
    ASSERT_FALSE(list);
    EXPECT_NE(list.error().text().find(c.reason), std::string::npos) << list.error().text();
  }
}

TEST(ChooseServers, FileOrDefaultsWithANoteForTheWindow) {
  ServerList defaults = twoDefaults();

  ChosenServers none = chooseServers(std::nullopt, defaults);
  EXPECT_FALSE(none.fromFile);
  EXPECT_EQ(none.list.cs16[0].label, "Default A");
  EXPECT_EQ(none.note, "");

  ChosenServers unreadable = chooseServers(Result<std::string>(std::unexpected(Error("open x: Access is denied."))),
                                           defaults);
  EXPECT_FALSE(unreadable.fromFile);
  EXPECT_EQ(unreadable.note, "Súbor Norvane.Servers.txt sa nedá prečítať, preto platia predvolené servery.");

  ChosenServers damaged = chooseServers(Result<std::string>("cs16 = 127.0.0.1\n"), defaults);
  EXPECT_FALSE(damaged.fromFile);
  EXPECT_EQ(damaged.list.cs16[0].label, "Default A");
  EXPECT_EQ(damaged.note,
            "Súbor Norvane.Servers.txt je poškodený (riadok 1: adresa „127.0.0.1“ nemá tvar server:port), preto ho "
            "launcher ignoruje a používa predvolené servery.");

  ChosenServers good = chooseServers(Result<std::string>("cs16 = Lokálny | 127.0.0.1:27015\n"), defaults);
  EXPECT_TRUE(good.fromFile);
  EXPECT_EQ(good.list.cs16[0].label, "Lokálny");
  EXPECT_EQ(good.note, "Servery podľa súboru Norvane.Servers.txt.");
}

// ------------------------------------------------------------------ the line in the window

const ServerEntry kServer{"Norvane #1", "127.0.0.1", 27015};

TEST(ServerRow, PendingOnlineAndOffline) {
  RowTexts pending = pendingRow(kServer);
  EXPECT_EQ(pending.name, "Norvane #1");
  EXPECT_EQ(pending.address, "127.0.0.1:27015");
  EXPECT_EQ(pending.map, "…");
  EXPECT_EQ(pending.players, "…");
  EXPECT_EQ(pending.ping, "…");

  QueryResult online;
  online.online = true;
  online.info.name = "Norvane | Public [SK]";
  online.info.map = "de_dust2";
  online.info.players = 12;
  online.info.maxPlayers = 32;
  online.pingMs = 35;
  RowTexts row = resultRow(kServer, online);
  EXPECT_EQ(row.name, "Norvane | Public [SK]");
  EXPECT_EQ(row.address, "127.0.0.1:27015");
  EXPECT_EQ(row.map, "de_dust2");
  EXPECT_EQ(row.players, "12/32");
  EXPECT_EQ(row.ping, "35 ms");

  online.info.name = " \t";
  online.info.map = "";
  row = resultRow(kServer, online);
  EXPECT_EQ(row.name, "Norvane #1");  // a server without a name keeps the configured one
  EXPECT_EQ(row.map, "–");

  QueryResult offline;
  offline.problem = "no answer in time";
  row = resultRow(kServer, offline);
  EXPECT_EQ(row.name, "Norvane #1");
  EXPECT_EQ(row.map, "offline");
  EXPECT_EQ(row.players, "–");
  EXPECT_EQ(row.ping, "–");
}

TEST(ServerRow, ServerTextsAreMadeFitToShow) {
  EXPECT_EQ(displayText("  Nor\x01vane\r\nSK\t", 40), "Nor vane  SK");
  EXPECT_EQ(displayText("Hr\xE1\xE8 server", 40), "Hr\uFFFD\uFFFD server");
  EXPECT_EQ(displayText("Slovenčina ✓", 40), "Slovenčina ✓");
  EXPECT_EQ(displayText("\xC2\x85" "x", 40), "x");  // a C1 control is blanked, then trimmed
  EXPECT_EQ(displayText("abcdefghij", 4), "abcd…");
  EXPECT_EQ(displayText("ab   cdef", 4), "ab…");
  EXPECT_EQ(displayText("čččč", 4), "čččč");
}

}  // namespace
}  // namespace norvane::launcher
