#include "cs16/script_runner.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "base/fs.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"

namespace norvane {

namespace {

UniqueHandle openNullDevice() {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, /*bInheritHandle=*/TRUE};
  return UniqueHandle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The outcome of one start: what was collected even when something failed.
struct RunResult {
  std::optional<Error> failure;
  ProcessOutcome outcome;
};

RunResult run(const std::string& program, const std::string& commandLine, OutputMode mode, bool wait) {
  RunResult result;
  // Only a full path is ever started: a bare name would let Windows search
  // the current folder and PATH, where anyone may have put a program.
  if (!isAbsolutePath(program)) {
    result.failure = fsError("start", program, ERROR_FILE_NOT_FOUND);
    return result;
  }

  // Only the child's ends are inheritable, and the attribute list below
  // limits inheritance to exactly these handles, so a program started at the
  // same time on another thread never receives them.
  UniqueHandle nullDevice = openNullDevice();
  if (!nullDevice.valid()) {
    result.failure = fsError("open", "NUL", GetLastError());
    return result;
  }
  UniqueHandle readEnd, writeEnd;
  if (mode != OutputMode::None) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, /*bInheritHandle=*/TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) {
      result.failure = fsError("pipe", program, GetLastError());
      return result;
    }
    readEnd.reset(r);
    writeEnd.reset(w);
    SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE childOut = mode == OutputMode::None ? nullDevice.get() : writeEnd.get();
  HANDLE childErr = mode == OutputMode::Combined ? writeEnd.get() : nullDevice.get();

  std::vector<HANDLE> inherit = {nullDevice.get()};
  if (writeEnd.valid()) inherit.push_back(writeEnd.get());

  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<unsigned char> attrBuffer(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuffer.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    result.failure = fsError("start", program, GetLastError());
    return result;
  }
  struct AttrListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttrListGuard() { DeleteProcThreadAttributeList(list); }
  } attrGuard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    result.failure = fsError("start", program, GetLastError());
    return result;
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nullDevice.get();
  si.StartupInfo.hStdOutput = childOut;
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = attrs;

  std::wstring application = widen(program);
  std::wstring command = widen(commandLine);
  PROCESS_INFORMATION pi{};
  // EXTENDED_STARTUPINFO_PRESENT only tells Windows that the attribute list
  // is there; the child gets no console, group or detachment flags.
  if (!CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, /*bInheritHandles=*/TRUE,
                      EXTENDED_STARTUPINFO_PRESENT, /*lpEnvironment=*/nullptr, /*lpCurrentDirectory=*/nullptr,
                      &si.StartupInfo, &pi)) {
    result.failure = fsError("start", program, GetLastError());
    return result;
  }
  UniqueHandle process(pi.hProcess);
  UniqueHandle thread(pi.hThread);
  thread.reset();
  // Our copies of the child's ends go now, so the pipe reports its end when
  // the child (and whatever inherited its handles) is done writing.
  writeEnd.reset();
  nullDevice.reset();

  if (!wait) return result;

  if (readEnd.valid()) {
    char buffer[64 * 1024];
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(readEnd.get(), buffer, sizeof(buffer), &got, nullptr)) {
        DWORD code = GetLastError();
        if (code != ERROR_BROKEN_PIPE) result.failure = fsError("read output of", program, code);
        break;
      }
      if (got == 0) continue;
      result.outcome.output.append(buffer, got);
    }
    // Closing our end first lets a child that still writes fail instead of
    // blocking, should reading have stopped early.
    readEnd.reset();
  }

  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) {
    result.outcome.hasExitCode = true;
    result.outcome.exitCode = code;
  }
  return result;
}

Result<ProcessOutcome> toResult(RunResult r) {
  if (r.failure) return std::unexpected(std::move(*r.failure));
  return std::move(r.outcome);
}

}  // namespace

Program systemProgram(std::string_view relative) {
  return {joinPath({systemDir(), relative}), baseName(relative)};
}

Program windowsPowerShell() { return systemProgram("WindowsPowerShell\\v1.0\\powershell.exe"); }

const std::vector<std::string>& powerShellPrefix() {
  static const std::vector<std::string> prefix = {"-NoLogo", "-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                                  "Bypass"};
  return prefix;
}

std::string quoteArgument(std::string_view arg) {
  if (arg.empty()) return "\"\"";
  if (arg.find_first_of(" \t\"\\") == std::string_view::npos) return std::string(arg);
  bool enclose = arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The run before a quote is doubled, and one more escapes the quote.
      out.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    out += c;
  }
  if (enclose) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string buildCommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quoteArgument(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += quoteArgument(arg);
  }
  return line;
}

Result<ProcessOutcome> startHidden(const Program& program, const std::vector<std::string>& args, OutputMode mode,
                                   bool wait) {
  return toResult(run(program.path, buildCommandLine(program.name, args), mode, wait));
}

Result<ProcessOutcome> startHidden(const std::string& program, const std::vector<std::string>& args, OutputMode mode,
                                   bool wait) {
  return startHidden(Program{program, program}, args, mode, wait);
}

Result<ProcessOutcome> startHiddenRaw(const Program& program, const std::string& rawArguments, OutputMode mode,
                                      bool wait) {
  std::string line = quoteArgument(program.name);
  if (!rawArguments.empty()) line += ' ' + rawArguments;
  return toResult(run(program.path, line, mode, wait));
}

ScriptResult runPS(const std::string& scriptPath, const std::vector<std::string>& args) {
  std::vector<std::string> all = powerShellPrefix();
  all.push_back("-File");
  all.push_back(scriptPath);
  all.insert(all.end(), args.begin(), args.end());
  const Program program = windowsPowerShell();
  RunResult r = run(program.path, buildCommandLine(program.name, all), OutputMode::Combined, /*wait=*/true);
  ScriptResult result;
  if (r.failure) {
    result.exitCode = 1;
    result.output = r.failure->text() + "\n" + r.outcome.output;
    return result;
  }
  result.exitCode = r.outcome.hasExitCode ? static_cast<long long>(r.outcome.exitCode) : -1;
  result.output = std::move(r.outcome.output);
  return result;
}

}  // namespace norvane
