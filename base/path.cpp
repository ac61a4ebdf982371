#include "base/path.h"

#include <vector>

namespace norvane {

namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// Length of the volume name at the start of p (backslashes only):
// "C:" or "\\server\share"; 0 when there is none.
size_t volumeLength(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return 2;
  }
  if (p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\') {
    size_t n = 3;
    while (n < p.size() && p[n] != '\\') ++n;  // host
    if (n >= p.size()) return p.size();
    ++n;
    size_t shareStart = n;
    while (n < p.size() && p[n] != '\\') ++n;  // share
    if (n == shareStart) return shareStart - 1;
    return n;
  }
  return 0;
}

}  // namespace

std::string cleanPath(std::string_view in) {
  std::string p(in);
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  size_t vol = volumeLength(p);
  std::string volume = p.substr(0, vol);
  std::string rest = p.substr(vol);
  bool rooted = !rest.empty() && rest[0] == '\\';

  std::vector<std::string> out;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '\\') ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != '\\') ++i;
    std::string elem = rest.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(elem);
  }

  std::string body;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) body.push_back('\\');
    body += out[k];
  }
  if (rooted) body.insert(body.begin(), '\\');
  if (body.empty() && volume.empty()) return ".";
  // A UNC volume keeps its root separator when something follows.
  return volume + body;
}

std::string joinPath(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined.push_back('\\');
    joined += part;
  }
  if (joined.empty()) return "";
  return cleanPath(joined);
}

bool isAbsolutePath(std::string_view p) {
  if (p.size() >= 3 && p[1] == ':' && isSep(p[2]) &&
      ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) {
    return true;
  }
  return p.size() >= 2 && isSep(p[0]) && isSep(p[1]);
}

std::string parentPath(std::string_view path) {
  std::string p = cleanPath(path);
  size_t vol = volumeLength(p);
  size_t pos = p.find_last_of('\\');
  if (pos == std::string::npos || pos < vol) {
    if (vol) return p.substr(0, vol);
    return ".";
  }
  if (pos == vol) return p.substr(0, vol + 1);  // root like C:\ or \.
  return p.substr(0, pos);
}

std::string baseName(std::string_view path) {
  std::string p = cleanPath(path);
  size_t pos = p.find_last_of('\\');
  if (pos == std::string::npos) {
    size_t vol = volumeLength(p);
    return p.substr(vol);
  }
  return p.substr(pos + 1);
}

}  // namespace norvane
