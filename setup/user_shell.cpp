#include "setup/user_shell.h"

#include <windows.h>
#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>

#include <cstdio>

#include "base/text.h"

namespace norvane {

namespace {

// Owns one COM interface pointer.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  T** put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// Owns a BSTR.
class Bstr {
 public:
  explicit Bstr(const std::string& text) : b_(SysAllocString(widen(text).c_str())) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

std::unexpected<Error> failed(const char* step, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return fail(std::string(step) + ": " + code);
}

// COM for this thread, as long as the object lives; a thread that already
// has COM in another apartment keeps it.
class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

}  // namespace

Status startAsDesktopUser(const std::string& program, const std::string& directory) {
  ComScope com;
  if (!com.usable()) return failed("CoInitializeEx", com.result());

  ComRef<IShellWindows> windows;
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(windows.put()));
  if (FAILED(hr)) return failed("ShellWindows", hr);

  // The desktop's window, found by its location (the desktop folder).
  VARIANT location;
  VariantInit(&location);
  location.vt = VT_I4;
  location.lVal = CSIDL_DESKTOP;
  VARIANT root;
  VariantInit(&root);
  long desktopWindow = 0;
  ComRef<IDispatch> desktop;
  hr = windows->FindWindowSW(&location, &root, SWC_DESKTOP, &desktopWindow, SWFO_NEEDDISPATCH, desktop.put());
  if (hr != S_OK || !desktop.get()) return failed("FindWindowSW", hr == S_OK ? E_FAIL : hr);

  ComRef<IServiceProvider> services;
  hr = desktop->QueryInterface(IID_PPV_ARGS(services.put()));
  if (FAILED(hr)) return failed("IServiceProvider", hr);
  ComRef<IShellBrowser> browser;
  hr = services->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(browser.put()));
  if (FAILED(hr)) return failed("IShellBrowser", hr);
  ComRef<IShellView> view;
  hr = browser->QueryActiveShellView(view.put());
  if (FAILED(hr) || !view.get()) return failed("QueryActiveShellView", FAILED(hr) ? hr : E_FAIL);
  ComRef<IDispatch> background;
  hr = view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(background.put()));
  if (FAILED(hr)) return failed("GetItemObject", hr);
  ComRef<IShellFolderViewDual> folderView;
  hr = background->QueryInterface(IID_PPV_ARGS(folderView.put()));
  if (FAILED(hr)) return failed("IShellFolderViewDual", hr);
  ComRef<IDispatch> application;
  hr = folderView->get_Application(application.put());
  if (FAILED(hr) || !application.get()) return failed("Application", FAILED(hr) ? hr : E_FAIL);
  ComRef<IShellDispatch2> shell;
  hr = application->QueryInterface(IID_PPV_ARGS(shell.put()));
  if (FAILED(hr)) return failed("IShellDispatch2", hr);

  Bstr file(program);
  Bstr folder(directory);
  VARIANT arguments, workingFolder, operation, show;
  VariantInit(&arguments);
  VariantInit(&workingFolder);
  workingFolder.vt = VT_BSTR;
  workingFolder.bstrVal = folder.get();
  VariantInit(&operation);
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  hr = shell->ShellExecute(file.get(), arguments, workingFolder, operation, show);
  if (FAILED(hr)) return failed("ShellExecute", hr);
  return {};
}

}  // namespace norvane
