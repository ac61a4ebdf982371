#include "launcher/server_list.h"

#include "base/text.h"
#include "launcher/server_defaults.h"

namespace norvane::launcher {

namespace {

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A DNS name or dotted IPv4 address: letters, digits, '-' and '.', no empty
// label, at most 253 characters.
bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  for (size_t i = 0; i < host.size(); ++i) {
    if (!isHostChar(host[i])) return false;
    if (host[i] == '.' && host[i + 1] == '.') return false;
  }
  return true;
}

std::optional<uint16_t> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string lineError(size_t line, const std::string& what) {
  return "riadok " + std::to_string(line) + ": " + what;
}

}  // namespace

ServerList defaultServers() {
  auto parsed = parseServerSettings(NORVANE_LAUNCHER_SERVERS, ServerList{});
  return parsed ? *parsed : ServerList{};
}

Result<ServerList> parseServerSettings(std::string_view text, const ServerList& defaults) {
  if (text.size() > kMaxSettingsSize) return fail("súbor je väčší ako 64 KB");
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!isValidUtf8(text)) return fail("súbor nie je v kódovaní UTF-8");

  std::vector<ServerEntry> cs16, cs2;
  size_t lineNumber = 0;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = trimSpace(text.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail(lineError(lineNumber, "chýba znak ="));
    std::string key = asciiLower(trimSpace(line.substr(0, eq)));
    std::string value = trimSpace(line.substr(eq + 1));
    std::vector<ServerEntry>* target = nullptr;
    if (key == "cs16") target = &cs16;
    if (key == "cs2") target = &cs2;
    if (!target) return fail(lineError(lineNumber, "neznáma hra „" + key + "“ (povolené sú cs16 a cs2)"));

    ServerEntry entry;
    std::string address = value;
    size_t bar = value.rfind('|');
    if (bar != std::string::npos) {
      entry.label = trimSpace(value.substr(0, bar));
      address = trimSpace(value.substr(bar + 1));
      if (entry.label.empty()) return fail(lineError(lineNumber, "pred znakom | chýba názov servera"));
    }
    if (address.empty()) return fail(lineError(lineNumber, "chýba adresa servera"));
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) {
      return fail(lineError(lineNumber, "adresa „" + address + "“ nemá tvar server:port"));
    }
    entry.host = address.substr(0, colon);
    if (!isHostName(entry.host)) {
      return fail(lineError(lineNumber, "neplatný názov servera v adrese „" + address + "“"));
    }
    auto port = parsePort(std::string_view(address).substr(colon + 1));
    if (!port) return fail(lineError(lineNumber, "neplatný port v adrese „" + address + "“"));
    entry.port = *port;
    if (entry.label.empty()) entry.label = entry.address();
    target->push_back(std::move(entry));
  }

  if (cs16.size() > kMaxCs16Servers) {
    return fail("príliš veľa serverov CS 1.6 (najviac " + std::to_string(kMaxCs16Servers) + ")");
  }
  if (cs2.size() > kMaxCs2Servers) {
    return fail("príliš veľa serverov CS2 (najviac " + std::to_string(kMaxCs2Servers) + ")");
  }
  if (cs16.empty() && cs2.empty()) return fail("súbor neobsahuje žiadny server");

  ServerList list = defaults;
  if (!cs16.empty()) list.cs16 = std::move(cs16);
  if (!cs2.empty()) list.cs2 = std::move(cs2);
  return list;
}

ChosenServers chooseServers(const std::optional<Result<std::string>>& file, const ServerList& defaults) {
  ChosenServers chosen;
  chosen.list = defaults;
  if (!file) return chosen;
  const std::string name = kSettingsFileName;
  if (!*file) {
    chosen.note = "Súbor " + name + " sa nedá prečítať, preto platia predvolené servery.";
    return chosen;
  }
  auto parsed = parseServerSettings(**file, defaults);
  if (!parsed) {
    chosen.note = "Súbor " + name + " je poškodený (" + parsed.error().text() +
                  "), preto ho launcher ignoruje a používa predvolené servery.";
    return chosen;
  }
  chosen.list = std::move(*parsed);
  chosen.fromFile = true;
  chosen.note = "Servery podľa súboru " + name + ".";
  return chosen;
}

}  // namespace norvane::launcher
