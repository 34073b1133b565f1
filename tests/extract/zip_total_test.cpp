#include <extract/zip.hpp>
#include <extract/zip_raw_names.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace brv::extract {
namespace {

void put(std::string& out, std::uint64_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

struct Record
{
  std::string name;
  std::uint16_t method;
  std::uint32_t crc;
  std::uint32_t compressed;
  std::uint32_t size;
  std::uint32_t offset;
};

std::string central(const Record& r)
{
  std::string out;
  put(out, 0x02014B50, 4);
  put(out, 20, 2);
  put(out, 20, 2);
  put(out, 0, 2); // flags
  put(out, r.method, 2);
  put(out, 0, 2);
  put(out, 0x2821, 2);
  put(out, r.crc, 4);
  put(out, r.compressed, 4);
  put(out, r.size, 4);
  put(out, r.name.size(), 2);
  put(out, 0, 2 * 4); // extra, comment, disk, internal attributes
  put(out, 0, 4);     // external attributes
  put(out, r.offset, 4);
  return out + r.name;
}

// The progress total counts what libzip opens without a password: an entry
// with no compressed bytes opens whatever its method and data offset, and
// its declared size counts (extracting it then fails, as its data is short
// of that size).
TEST(ZipTotal, EntriesWithoutCompressedBytesCountTheirDeclaredSize)
{
  const std::string data = "hello";
  const Record records[] = {
    { "a", 0, zip_crc32(data), 5, 5, 0 },
    { "empty-lzma", 14, 0, 0, 7, 100'000 },
    { "empty-far", 0, 0, 0, 11, 200'000 },
  };
  std::string body;
  put(body, 0x04034B50, 4);
  body += central(records[0]).substr(6, 24); // version needed .. name length
  put(body, 0, 2);
  body += "a" + data;
  std::string directory;
  for (const Record& r : records) {
    directory += central(r);
  }
  std::string end;
  put(end, 0x06054B50, 4);
  put(end, 0, 4);
  put(end, 3, 2);
  put(end, 3, 2);
  put(end, directory.size(), 4);
  put(end, body.size(), 4);
  put(end, 0, 2);

  const test::TempDir dir;
  const auto archive = dir.write("z.zip", body + directory + end);
  EXPECT_EQ(zip_extraction_total(archive), 5u + 7 + 11);
  EXPECT_EQ(zip_extraction_total_by_opening(archive), 5u + 7 + 11);
}

} // namespace
} // namespace brv::extract
