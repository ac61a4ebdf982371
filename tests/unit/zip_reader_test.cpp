#include "cs16/zip_reader.h"

#include <gtest/gtest.h>

#include "tests/unit/zip_fixture.h"

namespace norvane::zip {
namespace {

using norvane::fixture::buildZip;
using norvane::fixture::FixtureEntry;
using norvane::fixture::FixtureLayout;

Result<std::string> readEntry(std::string_view zipBytes, size_t index) {
  Result<Archive> archive = Archive::open(zipBytes);
  if (!archive) return std::unexpected(archive.error());
  Result<EntryReader> reader = archive->openEntry(archive->entries().at(index));
  if (!reader) return std::unexpected(reader.error());
  return reader->readAll();
}

std::string sample(size_t n) {
  std::string s;
  s.reserve(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245 + 12345;
    s.push_back(static_cast<char>(i % 7 == 0 ? (x >> 16) : 'a' + i % 26));
  }
  return s;
}

TEST(ZipReader, ReadsStoredDeflateAndDataDescriptorEntries) {
  std::vector<FixtureEntry> entries = {
      {.name = "stored.txt", .content = "plain text", .method = 0},
      {.name = "deflated.bin", .content = sample(100000), .method = 8},
      {.name = "descriptor.bin", .content = sample(5000), .method = 8, .dataDescriptor = true},
      {.name = "stored-descriptor.txt", .content = "after", .method = 0, .dataDescriptor = true},
      {.name = "empty.txt", .content = "", .method = 8},
      {.name = "dos\\name.txt", .content = "x", .versionMadeBy = 20, .externalAttributes = 0x20},
  };
  std::string zip = buildZip(entries);
  Result<Archive> archive = Archive::open(zip);
  ASSERT_TRUE(archive) << archive.error().text();
  ASSERT_EQ(archive->entries().size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = archive->entries()[i];
    EXPECT_EQ(e.name, entries[i].name);
    EXPECT_EQ(e.method, entries[i].method);
    EXPECT_EQ(e.externalAttributes, entries[i].externalAttributes);
    EXPECT_EQ(e.host(), entries[i].versionMadeBy >> 8);
    EXPECT_EQ(e.uncompressedSize, entries[i].content.size());
    Result<std::string> content = readEntry(zip, i);
    ASSERT_TRUE(content) << e.name << ": " << content.error().text();
    EXPECT_EQ(*content, entries[i].content) << e.name;
  }
}

TEST(ZipReader, FindsTheEndRecordBehindAComment) {
  std::string zip = buildZip({{.name = "a.txt", .content = "hello"}}, std::string(300, 'c') + "PK");
  Result<std::string> content = readEntry(zip, 0);
  ASSERT_TRUE(content) << content.error().text();
  EXPECT_EQ(*content, "hello");
}

TEST(ZipReader, StreamsLargeEntriesInPieces) {
  std::string big = sample(1 << 20);
  std::string zip = buildZip({{.name = "big.bin", .content = big}});
  Result<Archive> archive = Archive::open(zip);
  ASSERT_TRUE(archive);
  Result<EntryReader> reader = archive->openEntry(archive->entries()[0]);
  ASSERT_TRUE(reader);
  std::string joined;
  size_t pieces = 0, largest = 0;
  Status s = reader->readTo([&](std::string_view piece) -> Status {
    ++pieces;
    largest = std::max(largest, piece.size());
    joined.append(piece);
    return {};
  });
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(joined, big);
  EXPECT_GE(pieces, 16u);
  EXPECT_LE(largest, 64u * 1024);
}

TEST(ZipReader, ASinkErrorEndsTheRead) {
  std::string zip = buildZip({{.name = "big.bin", .content = sample(300000)}});
  Result<Archive> archive = Archive::open(zip);
  ASSERT_TRUE(archive);
  Result<EntryReader> reader = archive->openEntry(archive->entries()[0]);
  ASSERT_TRUE(reader);
  int calls = 0;
  Status s = reader->readTo([&](std::string_view) -> Status {
    ++calls;
    return fail("write X: disk full");
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "write X: disk full");
  EXPECT_EQ(calls, 1);
}

// Damaged copies of a good archive: every one must fail, at open or at read,
// never hand back wrong bytes.
TEST(ZipReader, RefusesDamagedCopies) {
  FixtureLayout layout;
  std::string good = buildZip({{.name = "d.bin", .content = sample(20000), .method = 8},
                               {.name = "s.txt", .content = "stored content", .method = 0}},
                              "", &layout);
  auto patch32 = [](std::string z, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) z[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return z;
  };
  auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(good[at + i]);
    return v;
  };
  struct Case {
    const char* what;
    std::string zip;
    size_t entry;
    const char* message;  // a part of the expected error
  };
  std::string flippedDeflate = good, flippedStored = good;
  flippedDeflate[layout.dataOffset[0] + 100] ^= 0x55;
  flippedStored[layout.dataOffset[1] + 3] ^= 0x01;
  size_t cd0 = layout.centralRecord[0], cd1 = layout.centralRecord[1];
  std::vector<Case> cases = {
      {"flipped byte in Deflate data", flippedDeflate, 0, "d.bin"},
      {"flipped byte in stored data", flippedStored, 1, "CRC-32 mismatch"},
      {"uncompressed size one larger", patch32(good, cd0 + 24, get32(cd0 + 24) + 1), 0, "size"},
      {"uncompressed size one smaller", patch32(good, cd0 + 24, get32(cd0 + 24) - 1), 0, "longer than its recorded size"},
      {"compressed size too small", patch32(good, cd0 + 20, get32(cd0 + 20) / 2), 0, "ends early"},
      {"stored size differs", patch32(good, cd1 + 24, 3), 1, "differing sizes"},
      {"wrong CRC-32 in the directory", patch32(good, cd1 + 16, get32(cd1 + 16) ^ 1), 1, "CRC-32 mismatch"},
      {"local header offset wrong", patch32(good, cd1 + 42, 7), 1, "bad local header"},
      {"data beyond the end", patch32(good, cd1 + 20, 0x7FFFFFF0), 1, "out of range"},
      {"unknown method", [&] { std::string z = good; z[cd1 + 10] = 12; return z; }(), 1, "method 12"},
      {"encrypted", [&] { std::string z = good; z[cd1 + 8] |= 1; return z; }(), 1, "encrypted"},
      {"truncated", good.substr(0, good.size() - 10), 0, "end of central directory"},
      {"empty", "", 0, "end of central directory"},
      {"sizes marked ZIP64", patch32(good, cd0 + 24, 0xFFFFFFFF), 0, "ZIP64"},
      {"entry count marked ZIP64", [&] { std::string z = good; z[z.size() - 12] = z[z.size() - 11] = '\xFF'; return z; }(), 0, "ZIP64"},
  };
  for (const Case& c : cases) {
    Result<std::string> content = readEntry(c.zip, c.entry);
    ASSERT_FALSE(content) << c.what;
    EXPECT_NE(content.error().text().find(c.message), std::string::npos) << c.what << ": " << content.error().text();
  }
}

TEST(ZipReader, RefusesAZip64EndRecord) {
  std::string zip = buildZip({{.name = "a", .content = "a"}});
  // A ZIP64 end-of-central-directory locator just before the end record.
  std::string locator;
  fixture::put32(locator, 0x07064b50);
  locator += std::string(16, '\0');
  zip.insert(zip.size() - 22, locator);
  Result<Archive> archive = Archive::open(zip);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().text(), "zip: ZIP64 archives are not supported");
}

TEST(ZipReader, TellsFolderEntriesByNameOrAttributes) {
  struct Case {
    const char* name;
    uint16_t host;
    uint32_t attributes;
    bool directory;
  } cases[] = {
      {"cstrike/", 3, 0100644u << 16, true},    // trailing slash decides alone
      {"cstrike", 3, 040755u << 16, true},      // Unix file type bits
      {"cstrike", 3, (0100644u << 16) | 0x10, false},  // Unix: the DOS byte does not count
      {"cstrike", 0, 0x10, true},               // MS-DOS directory attribute
      {"cstrike", 10, 0x10, true},              // Windows NTFS
      {"cstrike", 0, 0x20, false},
      {"cstrike", 0, 040755u << 16, false},     // MS-DOS: Unix bits do not count
      {"cstrike\\", 0, 0x20, false},            // a backslash is not the folder mark
  };
  for (const Case& c : cases) {
    Entry e;
    e.name = c.name;
    e.versionMadeBy = static_cast<uint16_t>(c.host << 8 | 20);
    e.externalAttributes = c.attributes;
    EXPECT_EQ(isDirectory(e), c.directory) << c.name << " host " << c.host << " attrs " << std::hex << c.attributes;
  }
}

}  // namespace
}  // namespace norvane::zip
