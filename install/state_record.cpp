#include "install/state_record.h"

#include <cstdio>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "base/fs.h"
#include "base/path.h"
#include "base/text.h"
#include "install/layout.h"

namespace norvane {

namespace {

constexpr const char* kFileName = "install-state.json";

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

// A minimal JSON reader: enough to validate a document and read the
// top-level object's string, boolean and null members.
struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  std::string text;
  std::vector<std::pair<std::string, Value>> members;
};

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<Value> document() {
    auto v = value(0);
    skipSpace();
    if (!v || pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::optional<Value> value(int depth) {
    if (depth > 64) return std::nullopt;
    skipSpace();
    if (pos_ >= s_.size()) return std::nullopt;
    Value v;
    char c = s_[pos_];
    if (c == '{') {
      v.kind = Value::Object;
      ++pos_;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; return v; }
      for (;;) {
        skipSpace();
        auto key = string();
        if (!key) return std::nullopt;
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != ':') return std::nullopt;
        ++pos_;
        auto member = value(depth + 1);
        if (!member) return std::nullopt;
        v.members.emplace_back(std::move(*key), std::move(*member));
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
        if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; return v; }
        return std::nullopt;
      }
    }
    if (c == '[') {
      v.kind = Value::Array;
      ++pos_;
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; return v; }
      for (;;) {
        if (!value(depth + 1)) return std::nullopt;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
        if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; return v; }
        return std::nullopt;
      }
    }
    if (c == '"') {
      auto str = string();
      if (!str) return std::nullopt;
      v.kind = Value::String;
      v.text = std::move(*str);
      return v;
    }
    if (literal("true")) { v.kind = Value::Bool; v.boolean = true; return v; }
    if (literal("false")) { v.kind = Value::Bool; return v; }
    if (literal("null")) return v;
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (!number()) return std::nullopt;
      v.kind = Value::Number;
      return v;
    }
    return std::nullopt;
  }

  bool digits() {
    size_t start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (s_[pos_] == '-') ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::optional<unsigned> hex4() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hexValue(s_[pos_ + i]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<unsigned>(h);
    }
    pos_ += 4;
    return v;
  }

  std::optional<std::string> string() {
    if (pos_ >= s_.size() || s_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::wstring wide;  // escapes are collected as UTF-16, raw bytes as UTF-8
    std::string out;
    auto flush = [&] {
      if (!wide.empty()) { out += narrow(wide); wide.clear(); }
    };
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') { flush(); return out; }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') { flush(); out.push_back(c); continue; }
      if (pos_ >= s_.size()) return std::nullopt;
      char e = s_[pos_++];
      switch (e) {
        case '"': flush(); out.push_back('"'); break;
        case '\\': flush(); out.push_back('\\'); break;
        case '/': flush(); out.push_back('/'); break;
        case 'b': flush(); out.push_back('\b'); break;
        case 'f': flush(); out.push_back('\f'); break;
        case 'n': flush(); out.push_back('\n'); break;
        case 'r': flush(); out.push_back('\r'); break;
        case 't': flush(); out.push_back('\t'); break;
        case 'u': {
          auto u = hex4();
          if (!u) return std::nullopt;
          wide.push_back(static_cast<wchar_t>(*u));
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

std::string encodeInstallState(const installState& s) {
  std::string out = "{\n";
  out += "  \"setup_version\": " + jsonString(s.SetupVersion) + ",\n";
  out += "  \"launcher_version\": " + jsonString(s.LauncherVersion) + ",\n";
  if (!s.CS16Path.empty()) out += "  \"cs16_path\": " + jsonString(s.CS16Path) + ",\n";
  out += std::string("  \"cs16_integration\": ") + (s.CS16Integration ? "true" : "false") + ",\n";
  out += std::string("  \"desktop_shortcut\": ") + (s.DesktopShortcut ? "true" : "false") + ",\n";
  out += "  \"installed_at\": " + jsonString(s.InstalledAt) + "\n";
  out += "}";
  return out;
}

installState decodeInstallState(std::string_view json) {
  installState state;
  auto doc = Parser(json).document();
  if (!doc || doc->kind != Value::Object) return state;
  struct TextField { const char* key; std::string installState::*field; };
  struct BoolField { const char* key; bool installState::*field; };
  const TextField texts[] = {{"setup_version", &installState::SetupVersion},
                             {"launcher_version", &installState::LauncherVersion},
                             {"cs16_path", &installState::CS16Path},
                             {"installed_at", &installState::InstalledAt}};
  const BoolField bools[] = {{"cs16_integration", &installState::CS16Integration},
                             {"desktop_shortcut", &installState::DesktopShortcut}};
  for (const auto& [key, value] : doc->members) {
    for (const auto& f : texts) {
      if (!equalFold(key, f.key)) continue;
      state.*(f.field) = value.kind == Value::String ? value.text : std::string();
    }
    for (const auto& f : bools) {
      if (!equalFold(key, f.key)) continue;
      state.*(f.field) = value.kind == Value::Bool && value.boolean;
    }
  }
  return state;
}

Status writeInstallState(const std::string& installDir, const std::string& gameFolder, bool integrated,
                         bool desktopShortcut, const std::string& installedAt) {
  installState state{kSetupVersion, kLauncherVersion, gameFolder, integrated, desktopShortcut, installedAt};
  return writeFile(joinPath({installDir, kFileName}), encodeInstallState(state), 0644);
}

installState readInstallState(const std::string& root) {
  auto text = readFile(joinPath({root, kFileName}));
  if (!text) return installState{};
  return decodeInstallState(*text);
}

}  // namespace norvane
