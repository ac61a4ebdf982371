// Which servers the launcher shows: the build's defaults, or the operator's
// plain settings file beside the launcher executable.
//
// Settings file format (UTF-8, one server a line, in the order shown):
//   # comment            (also ; comment; blank lines are ignored)
//   cs16 = Name | host:port
//   cs2  = Name | host:port
// The name is optional ("cs16 = host:port"). Lines for one game replace all
// of that game's defaults; a game without lines keeps its defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvane::launcher {

inline constexpr char kSettingsFileName[] = "Norvane.Servers.txt";
inline constexpr size_t kMaxCs16Servers = 7;  // rows in the window
inline constexpr size_t kMaxCs2Servers = 1;
inline constexpr size_t kMaxSettingsSize = 64 * 1024;

struct ServerEntry {
  std::string label;  // shown while the server has not answered
  std::string host;   // a DNS name or a dotted IPv4 address
  uint16_t port = 0;
  // "host:port", as handed to Steam.
  std::string address() const { return host + ":" + std::to_string(port); }
};

struct ServerList {
  std::vector<ServerEntry> cs16;
  std::vector<ServerEntry> cs2;
};

// The servers fixed in the build (NORVANE_LAUNCHER_SERVERS, same format).
ServerList defaultServers();

// Parses a settings text over `defaults`. The error is a Slovak reason
// ("riadok 3: ..."); nothing of a damaged text is used.
[[nodiscard]] Result<ServerList> parseServerSettings(std::string_view text, const ServerList& defaults);

struct ChosenServers {
  ServerList list;
  bool fromFile = false;
  std::string note;  // for the window: which list is used and, for a damaged file, why not the file
};

// The list to show. `file` is nullopt when there is no settings file, an
// error when it could not be read, else its bytes.
ChosenServers chooseServers(const std::optional<Result<std::string>>& file, const ServerList& defaults);

}  // namespace norvane::launcher
