#include "launcher/server_row.h"

#include "base/text.h"

namespace norvane::launcher {

namespace {

constexpr size_t kNameChars = 40;
constexpr size_t kMapChars = 24;

}  // namespace

std::string displayText(std::string_view serverText, size_t maxChars) {
  std::u32string text = codePoints(serverText);
  for (char32_t& c : text) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = U' ';
  }
  std::string clean = trimSpace(utf8Of(text));
  text = codePoints(clean);
  if (text.size() <= maxChars) return clean;
  return trimSpace(utf8Of(text.substr(0, maxChars))) + "…";
}

RowTexts pendingRow(const ServerEntry& server) {
  return {server.label, server.address(), kPendingText, kPendingText, kPendingText};
}

RowTexts resultRow(const ServerEntry& server, const QueryResult& result) {
  if (!result.online) return {server.label, server.address(), kOfflineText, kNoValueText, kNoValueText};
  RowTexts row;
  row.name = displayText(result.info.name, kNameChars);
  if (row.name.empty()) row.name = server.label;
  row.address = server.address();
  row.map = displayText(result.info.map, kMapChars);
  if (row.map.empty()) row.map = kNoValueText;
  row.players = std::to_string(result.info.players) + "/" + std::to_string(result.info.maxPlayers);
  row.ping = std::to_string(result.pingMs) + " ms";
  return row;
}

}  // namespace norvane::launcher
