// Builds small ZIP archives in memory for the reader and payload tests, with
// exactly the fields a test wants to show (names, hosts, attributes, data
// descriptors, comments). Archives made by other programs are tested from
// tests/py/test_payload_archive.py.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norvane::fixture {

struct FixtureEntry {
  std::string name;
  std::string content;
  uint16_t method = 8;                       // 0 stored, 8 Deflate
  uint16_t versionMadeBy = (3 << 8) | 20;    // Unix
  uint32_t externalAttributes = 0100644u << 16;
  bool dataDescriptor = false;               // sizes and CRC after the data
};

inline void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

inline std::string rawDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Offsets of the fields a test may want to damage.
struct FixtureLayout {
  std::vector<size_t> dataOffset;     // first byte of each entry's data
  std::vector<size_t> centralRecord;  // each central directory record
};

inline std::string buildZip(const std::vector<FixtureEntry>& entries, const std::string& comment = "",
                            FixtureLayout* layout = nullptr) {
  std::string zip, central;
  for (const FixtureEntry& e : entries) {
    std::string data = e.method == 8 ? rawDeflate(e.content) : e.content;
    uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
    uint16_t flags = e.dataDescriptor ? 0x0008 : 0;
    uint32_t offset = static_cast<uint32_t>(zip.size());
    put32(zip, 0x04034b50);
    put16(zip, 20);
    put16(zip, flags);
    put16(zip, e.method);
    put32(zip, 0x00210000);  // 1980-01-01 00:00
    put32(zip, e.dataDescriptor ? 0 : crc);
    put32(zip, e.dataDescriptor ? 0 : static_cast<uint32_t>(data.size()));
    put32(zip, e.dataDescriptor ? 0 : static_cast<uint32_t>(e.content.size()));
    put16(zip, static_cast<uint32_t>(e.name.size()));
    put16(zip, 0);
    zip += e.name;
    if (layout) layout->dataOffset.push_back(zip.size());
    zip += data;
    if (e.dataDescriptor) {
      put32(zip, 0x08074b50);
      put32(zip, crc);
      put32(zip, static_cast<uint32_t>(data.size()));
      put32(zip, static_cast<uint32_t>(e.content.size()));
    }
    if (layout) layout->centralRecord.push_back(central.size());
    put32(central, 0x02014b50);
    put16(central, e.versionMadeBy);
    put16(central, 20);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0x00210000);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(data.size()));
    put32(central, static_cast<uint32_t>(e.content.size()));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.externalAttributes);
    put32(central, offset);
    central += e.name;
  }
  uint32_t centralOffset = static_cast<uint32_t>(zip.size());
  if (layout) {
    for (size_t& at : layout->centralRecord) at += centralOffset;
  }
  zip += central;
  put32(zip, 0x06054b50);
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<uint32_t>(entries.size()));
  put16(zip, static_cast<uint32_t>(entries.size()));
  put32(zip, static_cast<uint32_t>(central.size()));
  put32(zip, centralOffset);
  put16(zip, static_cast<uint32_t>(comment.size()));
  zip += comment;
  return zip;
}

}  // namespace norvane::fixture
