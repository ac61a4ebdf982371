// The texts of one server line in the window, from what the server answered.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "launcher/a2s_query.h"
#include "launcher/server_list.h"

namespace norvane::launcher {

inline constexpr char kPendingText[] = "…";   // not answered yet
inline constexpr char kOfflineText[] = "offline";
inline constexpr char kNoValueText[] = "–";

struct RowTexts {
  std::string name;
  std::string address;
  std::string map;
  std::string players;  // "12/32"
  std::string ping;     // "35 ms"
};

// Before the first answer: the configured name and address, placeholders.
RowTexts pendingRow(const ServerEntry& server);
// After a query: the server's own name, map, players and ping when online;
// the configured name and "offline" otherwise.
RowTexts resultRow(const ServerEntry& server, const QueryResult& result);

// A server-sent text made fit to show: bytes that are not UTF-8 become
// U+FFFD, control characters (C0, DEL, C1) blanks, blanks at both ends go, and at most
// `maxChars` characters stay (an ellipsis marks a cut).
std::string displayText(std::string_view serverText, size_t maxChars);

}  // namespace norvane::launcher
