#include "setup/hardening.h"

#include <windows.h>

namespace norvane {

bool enableRedirectionGuard() {
  // Looked up at run time: SetProcessMitigationPolicy is missing before
  // Windows 8, and the redirection trust policy is known only to Windows 10
  // 22H2 and Windows 11, which refuse anything they do not know.
  using SetPolicy = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  auto set = kernel32 ? reinterpret_cast<SetPolicy>(
                            reinterpret_cast<void*>(GetProcAddress(kernel32, "SetProcessMitigationPolicy")))
                      : nullptr;
  if (!set) return false;
  PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy{};
  policy.EnforceRedirectionTrust = 1;
  return set(ProcessRedirectionTrustPolicy, &policy, sizeof policy) != FALSE;
}

}  // namespace norvane
