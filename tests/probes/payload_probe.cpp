// Drives the payload archive code on an archive file, for the Python suites
// and the benchmark:
//   payload_probe list ZIP               one line per entry: name, host, external
//                                        attributes (hex), method, flags (hex),
//                                        folder (0/1), size, tab-separated
//   payload_probe extract ZIP FOLDER     extractArchive into FOLDER
//   payload_probe module ZIP FOLDER      helperAndManifestFromArchive, written as
//                                        FOLDER\module and FOLDER\manifest
//   payload_probe bench ZIP FOLDER N     extractArchive N times; prints the
//                                        seconds of each run and the peak
//                                        working set
// The archive file is mapped into memory, as the setup reads its own from its
// image. Exit code 0 on success; on failure "error: TEXT" and exit code 1.
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "base/fs.h"
#include "base/handle.h"
#include "base/text.h"
#include "cs16/payload.h"
#include "cs16/zip_reader.h"

using namespace norvane;

namespace {

int failWith(const Error& e) {
  std::printf("error: %s\n", e.text().c_str());
  return 1;
}

class MappedFile {
 public:
  Status open(const std::string& path) {
    file_.reset(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_.valid()) return std::unexpected(fsError("open", path, GetLastError()));
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file_.get(), &size)) return std::unexpected(fsError("size", path, GetLastError()));
    if (size.QuadPart == 0) return {};
    mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping_.valid()) return std::unexpected(fsError("map", path, GetLastError()));
    view_ = MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0);
    if (!view_) return std::unexpected(fsError("map", path, GetLastError()));
    bytes_ = std::string_view(static_cast<const char*>(view_), static_cast<size_t>(size.QuadPart));
    return {};
  }
  ~MappedFile() {
    if (view_) UnmapViewOfFile(view_);
  }
  std::string_view bytes() const { return bytes_; }

 private:
  UniqueHandle file_, mapping_;
  void* view_ = nullptr;
  std::string_view bytes_;
};

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) {
    std::printf("usage: payload_probe list|extract|module|bench ZIP [FOLDER [N]]\n");
    return 2;
  }
  std::string command = narrow(argv[1]);
  MappedFile zip;
  if (Status s = zip.open(narrow(argv[2])); !s) return failWith(s.error());

  if (command == "list") {
    Result<zip::Archive> archive = zip::Archive::open(zip.bytes());
    if (!archive) return failWith(archive.error());
    for (const zip::Entry& e : archive->entries()) {
      std::printf("%s\t%u\t%08lx\t%u\t%04x\t%d\t%lu\n", e.name.c_str(), e.host(),
                  static_cast<unsigned long>(e.externalAttributes), e.method, e.flags, zip::isDirectory(e) ? 1 : 0,
                  static_cast<unsigned long>(e.uncompressedSize));
    }
    return 0;
  }
  if (argc < 4) return 2;
  std::string folder = narrow(argv[3]);
  if (command == "extract") {
    if (Status s = extractArchive(zip.bytes(), folder); !s) return failWith(s.error());
    return 0;
  }
  if (command == "module") {
    Result<ModuleAndManifest> r = helperAndManifestFromArchive(zip.bytes());
    if (!r) return failWith(r.error());
    if (Status s = writeFile(folder + "\\module", r->module); !s) return failWith(s.error());
    if (Status s = writeFile(folder + "\\manifest", r->manifest); !s) return failWith(s.error());
    return 0;
  }
  if (command == "bench" && argc >= 5) {
    int runs = _wtoi(argv[4]);
    for (int i = 0; i < runs; ++i) {
      auto start = std::chrono::steady_clock::now();
      if (Status s = extractArchive(zip.bytes(), folder); !s) return failWith(s.error());
      std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      std::printf("run %d: %.3f s\n", i + 1, took.count());
    }
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) {
      std::printf("peak working set: %.1f MiB\n", pmc.PeakWorkingSetSize / 1048576.0);
      std::printf("peak private bytes: %.1f MiB\n", pmc.PeakPagefileUsage / 1048576.0);
    }
    return 0;
  }
  std::printf("unknown command\n");
  return 2;
}
