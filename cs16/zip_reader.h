// A reader for ZIP archives held in memory: the central directory, and the
// content of stored and Deflate entries, streamed in pieces and checked
// against the CRC-32 and size that the central directory records.
//
// The archive bytes are read where they lie; nothing here copies them. ZIP64,
// multi-disk and encrypted archives are refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace norvane::zip {

// The system that made an entry, from the high byte of "version made by".
enum HostSystem : uint8_t {
  kHostMsDos = 0,  // MS-DOS, OS/2 and Windows FAT
  kHostUnix = 3,
  kHostNtfs = 10,  // Windows NTFS
  kHostVfat = 14,  // Windows VFAT
  kHostDarwin = 19,
};

enum Method : uint16_t {
  kStored = 0,
  kDeflate = 8,
};

// One central directory record.
struct Entry {
  std::string name;  // exactly as stored
  uint16_t versionMadeBy = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;

  uint8_t host() const { return static_cast<uint8_t>(versionMadeBy >> 8); }
  // The Unix mode in the upper 16 bits of the external attributes.
  uint32_t unixMode() const { return externalAttributes >> 16; }
};

// True for a folder entry: the name ends with "/", or the attributes mark a
// folder (the Unix file type for entries made on a Unix-like system, the
// directory attribute 0x10 for entries made on an MS-DOS or Windows file
// system).
bool isDirectory(const Entry& entry);

// Receives one piece of an entry's content; an error stops the read.
using Sink = std::function<Status(std::string_view piece)>;

// An entry opened for reading: its local header checked and its data located.
class EntryReader {
 public:
  // Passes the decompressed content to `sink` in pieces of at most 64 KiB and
  // checks the CRC-32 and the size at the end; a mismatch, damaged Deflate data
  // or an error of the sink is the error of this read. Can be called once.
  [[nodiscard]] Status readTo(const Sink& sink);
  // The whole content in memory (for small entries).
  [[nodiscard]] Result<std::string> readAll();

 private:
  friend class Archive;
  EntryReader(const Entry& entry, std::string_view data) : entry_(&entry), data_(data) {}
  const Entry* entry_;
  std::string_view data_;  // the compressed bytes
};

class Archive {
 public:
  // Finds the end-of-central-directory record from the end of `bytes` (a
  // trailing comment allowed) and reads every central directory record. The
  // bytes must stay alive and unchanged while the Archive is used.
  [[nodiscard]] static Result<Archive> open(std::string_view bytes);

  // The entries in central directory order.
  const std::vector<Entry>& entries() const { return entries_; }

  // Checks the entry's local header, its method and where its data lies.
  [[nodiscard]] Result<EntryReader> openEntry(const Entry& entry) const;

 private:
  std::string_view bytes_;
  std::vector<Entry> entries_;
};

}  // namespace norvane::zip
