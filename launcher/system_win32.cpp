#include <windows.h>

#include "base/text.h"
#include "launcher/system.h"

namespace norvane::launcher {

namespace {

class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_) RegCloseKey(key_);
  }
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::optional<std::string> readProductValue(const std::string& valueName) {
  RegistryKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, widen(kProductKey).c_str(), /*ulOptions=*/0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring name = widen(valueName);
  DWORD bytes = 0;
  if (RegGetValueW(key.get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The value may grow between the two calls; ask again a few times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    LSTATUS rc = RegGetValueW(key.get(), nullptr, name.c_str(), RRF_RT_REG_SZ, nullptr, data.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      bytes = size;
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    data.resize(wcsnlen(data.c_str(), data.size()));
    return narrow(data);
  }
  return std::nullopt;
}

std::string systemFolder() {
  wchar_t buffer[MAX_PATH];
  UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\System32";
  return narrow(std::wstring_view(buffer, n));
}

}  // namespace

LauncherSystem windowsSystem() {
  LauncherSystem system;
  system.productValue = readProductValue;
  system.runHidden = [](const std::string& program, const std::vector<std::string>& args) {
    return startHidden(program, args, OutputMode::Combined, /*wait=*/true);
  };
  system.systemFolder = systemFolder;
  return system;
}

}  // namespace norvane::launcher
