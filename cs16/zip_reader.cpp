#include "cs16/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "base/text.h"

namespace norvane::zip {

namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxComment = 0xFFFF;
constexpr size_t kPiece = 64 * 1024;

constexpr uint16_t kFlagEncrypted = 0x0001;

uint16_t u16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

uint32_t u32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(u16(b, at)) | static_cast<uint32_t>(u16(b, at + 2)) << 16;
}

std::unexpected<Error> damaged(std::string_view what) {
  return fail("zip: not a valid ZIP archive (" + std::string(what) + ")");
}

std::unexpected<Error> entryError(const Entry& e, std::string_view what) {
  return fail("zip: entry " + quoted(e.name) + ": " + std::string(what));
}

// Position of the end-of-central-directory record, searched backwards over
// the last 22 + 65535 bytes; npos when there is none.
size_t findEnd(std::string_view b) {
  if (b.size() < kEndSize) return std::string_view::npos;
  size_t lowest = b.size() > kEndSize + kMaxComment ? b.size() - kEndSize - kMaxComment : 0;
  for (size_t pos = b.size() - kEndSize + 1; pos-- > lowest;) {
    if (u32(b, pos) != kEndSig) continue;
    // The comment must fit into what follows the record.
    if (pos + kEndSize + u16(b, pos + 20) <= b.size()) return pos;
  }
  return std::string_view::npos;
}

class CrcAndSize {
 public:
  void add(std::string_view piece) {
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    size_ += piece.size();
  }
  uint32_t crc() const { return static_cast<uint32_t>(crc_); }
  uint64_t size() const { return size_; }

 private:
  uLong crc_ = crc32(0, nullptr, 0);
  uint64_t size_ = 0;
};

}  // namespace

bool isDirectory(const Entry& entry) {
  if (!entry.name.empty() && entry.name.back() == '/') return true;
  switch (entry.host()) {
    case kHostUnix:
    case kHostDarwin:
      return (entry.unixMode() & 0170000) == 0040000;
    case kHostMsDos:
    case kHostNtfs:
    case kHostVfat:
      return (entry.externalAttributes & 0x10) != 0;
    default:
      return false;
  }
}

Result<Archive> Archive::open(std::string_view b) {
  size_t end = findEnd(b);
  if (end == std::string_view::npos) return damaged("end of central directory not found");
  uint16_t disk = u16(b, end + 4);
  uint16_t cdDisk = u16(b, end + 6);
  uint16_t countOnDisk = u16(b, end + 8);
  uint16_t count = u16(b, end + 10);
  uint32_t cdSize = u32(b, end + 12);
  uint32_t cdOffset = u32(b, end + 16);

  bool zip64 = count == 0xFFFF || countOnDisk == 0xFFFF || cdSize == 0xFFFFFFFF || cdOffset == 0xFFFFFFFF ||
               (end >= kZip64LocatorSize && u32(b, end - kZip64LocatorSize) == kZip64LocatorSig);
  if (zip64) return fail("zip: ZIP64 archives are not supported");
  if (disk != 0 || cdDisk != 0 || countOnDisk != count) return fail("zip: multi-disk archives are not supported");
  if (static_cast<uint64_t>(cdOffset) + cdSize > end) return damaged("central directory out of range");

  Archive archive;
  archive.bytes_ = b;
  archive.entries_.reserve(count);
  size_t at = cdOffset;
  size_t cdEnd = static_cast<size_t>(cdOffset) + cdSize;
  for (uint16_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > cdEnd || u32(b, at) != kCentralHeaderSig) {
      return damaged("central directory record " + std::to_string(i));
    }
    size_t nameLen = u16(b, at + 28), extraLen = u16(b, at + 30), commentLen = u16(b, at + 32);
    size_t next = at + kCentralHeaderSize + nameLen + extraLen + commentLen;
    if (next > cdEnd) return damaged("central directory record " + std::to_string(i));
    Entry e;
    e.versionMadeBy = u16(b, at + 4);
    e.flags = u16(b, at + 8);
    e.method = u16(b, at + 10);
    e.crc32 = u32(b, at + 16);
    e.compressedSize = u32(b, at + 20);
    e.uncompressedSize = u32(b, at + 24);
    e.externalAttributes = u32(b, at + 38);
    e.localHeaderOffset = u32(b, at + 42);
    e.name.assign(b.substr(at + kCentralHeaderSize, nameLen));
    if (e.compressedSize == 0xFFFFFFFF || e.uncompressedSize == 0xFFFFFFFF || e.localHeaderOffset == 0xFFFFFFFF) {
      return fail("zip: ZIP64 archives are not supported");
    }
    archive.entries_.push_back(std::move(e));
    at = next;
  }
  return archive;
}

Result<EntryReader> Archive::openEntry(const Entry& e) const {
  if (e.flags & kFlagEncrypted) return entryError(e, "encrypted entries are not supported");
  if (e.method != kStored && e.method != kDeflate) {
    return entryError(e, "unsupported compression method " + std::to_string(e.method));
  }
  const std::string_view& b = bytes_;
  size_t at = e.localHeaderOffset;
  if (at + kLocalHeaderSize > b.size() || u32(b, at) != kLocalHeaderSig) return entryError(e, "bad local header");
  size_t start = at + kLocalHeaderSize + u16(b, at + 26) + u16(b, at + 28);
  if (static_cast<uint64_t>(start) + e.compressedSize > b.size()) return entryError(e, "data out of range");
  if (e.method == kStored && e.compressedSize != e.uncompressedSize) {
    return entryError(e, "stored entry with differing sizes");
  }
  return EntryReader(e, b.substr(start, e.compressedSize));
}

Status EntryReader::readTo(const Sink& sink) {
  const Entry& e = *entry_;
  CrcAndSize seen;
  if (e.method == kStored) {
    for (size_t off = 0; off < data_.size(); off += kPiece) {
      std::string_view piece = data_.substr(off, kPiece);
      seen.add(piece);
      NORVANE_RETURN_IF_ERROR(sink(piece));
    }
  } else {
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return entryError(e, "inflate cannot start");
    struct End {
      z_stream* z;
      ~End() { inflateEnd(z); }
    } end{&z};
    std::string out(kPiece, '\0');
    // zlib takes Bytef*; it never writes to the input.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data()));
    z.avail_in = static_cast<uInt>(data_.size());
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        return entryError(e, std::string("damaged Deflate data") + (z.msg ? std::string(" (") + z.msg + ")" : ""));
      }
      std::string_view piece(out.data(), out.size() - z.avail_out);
      if (seen.size() + piece.size() > e.uncompressedSize) return entryError(e, "longer than its recorded size");
      seen.add(piece);
      if (!piece.empty()) NORVANE_RETURN_IF_ERROR(sink(piece));
      if (rc == Z_STREAM_END) break;
      if (piece.empty() && z.avail_in == 0) return entryError(e, "Deflate data ends early");
      if (rc == Z_BUF_ERROR && piece.empty()) return entryError(e, "damaged Deflate data");
    }
  }
  if (seen.size() != e.uncompressedSize) return entryError(e, "size differs from its recorded size");
  if (seen.crc() != e.crc32) return entryError(e, "CRC-32 mismatch");
  return {};
}

Result<std::string> EntryReader::readAll() {
  std::string content;
  // The recorded size is only a hint until the read has checked it.
  content.reserve(std::min<size_t>(entry_->uncompressedSize, size_t{1} << 20));
  NORVANE_RETURN_IF_ERROR(readTo([&](std::string_view piece) -> Status {
    content.append(piece);
    return {};
  }));
  return content;
}

}  // namespace norvane::zip
