#include "setup/win32.h"

#include <shlobj.h>
#include <shellapi.h>

#include <cstring>

#include "base/text.h"

namespace norvane {

ShellApi& shellApi() {
  static ShellApi api{&IsUserAnAdmin, &ShellExecuteW, &MessageBoxW};
  return api;
}

std::unique_ptr<wchar_t[]> utf16Ptr(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return nullptr;
  std::wstring wide = widen(text);
  auto out = std::make_unique<wchar_t[]>(wide.size() + 1);
  std::memcpy(out.get(), wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  return out;
}

int messageBox(HWND owner, std::string_view title, std::string_view text, unsigned flags) {
  auto wideText = utf16Ptr(text);
  auto wideTitle = utf16Ptr(title);
  return shellApi().messageBoxW(owner, wideText.get(), wideTitle.get(), flags);
}

}  // namespace norvane
