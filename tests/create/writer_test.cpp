/*
 * Creates whole archives in a temporary folder and compares them with what the format and the
 * inputs demand. read_archive splits a file into its compressed table and payload, unzstd unpacks
 * either, and the tests build the expected bytes by hand or from the source files. Successful
 * archives are also opened again with open_archive, so writer and reader must agree on the table.
 * The failure tests check which error is reported first and that a file already at the output path
 * keeps its content.
 */
#include <create/writer.hpp>
#include <engine/x86_filter.hpp>
#include <format/open_archive.hpp>
#include <support/temp_dir.hpp>
#include <util/blake3.hpp>
#include <util/bytes.hpp>

#include <gtest/gtest.h>
#include <zstd.h>

#include <chrono>

namespace brv::create {
namespace {

namespace fs = std::filesystem;
using format::CompressionMethod;

// File times may count from another epoch than Unix time, so the seconds go through from_sys
// instead of being used directly.
void set_mtime(const fs::path& path, std::int64_t seconds)
{
  const auto time =
    fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  fs::last_write_time(path, time);
}

// Decompresses zstd data frame after frame.
std::vector<std::byte> unzstd(std::span<const std::byte> data)
{
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
  std::vector<std::byte> out;
  std::vector<std::byte> piece(64 * 1024);
  ZSTD_inBuffer in{ data.data(), data.size(), 0 };
  std::size_t last = 0;
  // ZSTD_decompressStream returns 0 when a frame is complete and starts the next frame on the
  // following call, so one loop handles several frames. A value other than 0 after the last input
  // means that the data stopped inside a frame.
  while (in.pos < in.size) {
    ZSTD_outBuffer o{ piece.data(), piece.size(), 0 };
    last = ZSTD_decompressStream(ctx.get(), &o, &in);
    EXPECT_FALSE(ZSTD_isError(last)) << ZSTD_getErrorName(last);
    if (ZSTD_isError(last)) {
      return {};
    }
    out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(o.pos));
  }
  EXPECT_EQ(last, 0u) << "incomplete frame";
  return out;
}

// The file starts with the four letters BRV2 and the length of the compressed table as eight
// little-endian bytes. The table therefore begins at 4 + 8 = 12, and the payload follows directly
// after it.
struct Archive
{
  std::vector<std::byte> bytes;
  std::uint64_t metadata_length = 0;

  std::span<const std::byte> metadata() const
  {
    return std::span(bytes).subspan(12, metadata_length);
  }
  std::span<const std::byte> payload() const
  {
    return std::span(bytes).subspan(12 + metadata_length);
  }
};

Archive read_archive(const fs::path& path)
{
  Archive archive{ test::read_file(path) };
  EXPECT_GE(archive.bytes.size(), 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive.bytes.data()), 4), "BRV2");
  archive.metadata_length =
    util::load_le<std::uint64_t>(std::span(archive.bytes).subspan(4).first<8>());
  return archive;
}

// Each step takes two digits and skips one separator, so the text needs exactly one space between
// bytes; a space at the end does no harm.
std::vector<std::byte> hex(std::string_view text)
{
  std::vector<std::byte> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 3) {
    out.push_back(static_cast<std::byte>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

void append(std::vector<std::byte>& out, std::span<const std::byte> more)
{
  out.insert(out.end(), more.begin(), more.end());
}

CreateRequest request_for(const fs::path& output, std::vector<fs::path> inputs)
{
  CreateRequest request;
  request.output = output;
  request.inputs = std::move(inputs);
  return request;
}

TEST(CreateArchive, WorkedExampleTableOfContents)
{
  test::TempDir tmp;
  set_mtime(tmp.write("docs/empty.txt", ""), 1'700'000'000);
  // The folder's time is set last because creating the file inside it changes it.
  set_mtime(tmp / "docs", 1'700'000'000);
  auto toc = create_archive(request_for(tmp / "docs.brv", { tmp / "docs" }));
  ASSERT_TRUE(toc) << toc.error().message;

  // Numbers are little-endian: the time 1700000000 is 0x6553f100 and appears as 00 f1 53 65 00 00
  // 00 00. Paths follow their length, 4 for "docs" and 0e = 14 for "docs/empty.txt". The folder
  // has 32 zero bytes in place of a hash, while the empty file has the real hash of no data.
  std::vector<std::byte> expected =
    hex("02 00 01 00 00 00 01 02 00 00 00 00 00 00 00 "
        "04 00 00 00 00 00 00 00 64 6f 63 73 00 00 00 00 00 00 00 00 ");
  append(expected, std::vector<std::byte>(32));
  append(expected, hex("01 00 00 f1 53 65 00 00 00 00 0e 00 00 00 00 00 00 00 "));
  append(expected, test::bytes_of("docs/empty.txt"));
  append(expected, hex("00 00 00 00 00 00 00 00 "));
  const util::Digest empty = util::Blake3::hash({});
  append(expected, std::as_bytes(std::span(empty)));
  append(expected,
         hex("00 00 00 f1 53 65 00 00 00 00 00 00 00 00 00 00 00 00 01 20 00 00 00 00 00 00 00 "));
  append(expected, test::bytes_of("Created by Brivane Archiver v1.0"));
  // An entry takes 58 bytes plus its path, so this is 24 fixed bytes + 62 + 72 + 8 for the
  // comment's length + 32 for the comment. The request sets no comment, so the default one is
  // stored.
  ASSERT_EQ(expected.size(), 198u);

  const Archive archive = read_archive(tmp / "docs.brv");
  EXPECT_EQ(unzstd(archive.metadata()), expected);
  // The payload is one frame recording content size 0.
  EXPECT_EQ(ZSTD_getFrameContentSize(archive.payload().data(), archive.payload().size()), 0u);
  // The frame must span the whole payload, which rules out extra bytes or a second frame behind
  // it.
  EXPECT_EQ(ZSTD_findFrameCompressedSize(archive.payload().data(), archive.payload().size()),
            archive.payload().size());

  auto opened = format::open_archive(tmp / "docs.brv");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->toc, toc->toc);
  EXPECT_EQ(toc->size, std::filesystem::file_size(tmp / "docs.brv"));
  EXPECT_EQ(opened->payload_offset, 12 + archive.metadata_length);
}

TEST(CreateArchive, PayloadIsTheContentsInTableOrder)
{
  test::TempDir tmp;
  std::string code(70000, '\x90');
  for (std::size_t i = 0; i < code.size(); i += 13) {
    code[i] = '\xE8';
  }
  std::string big(3 * 1024 * 1024 + 11, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) {
    // The 18-letter text is shifted by 0, 1 or 2 letters per block of 4096 bytes, so blocks out of
    // order would show up in the comparison.
    big[i] = static_cast<char>("lorem ipsum dolor "[i % 18] + (i / 4096) % 3);
  }
  tmp.write("in/tool.exe", code);
  tmp.write("in/sub/readme.txt", "MZ but text \xE8\x01\x02\x03\x04");
  tmp.write("in/sub/notes.md", "# notes\n");
  tmp.write("in/big.log", big);
  // Flagged by its content, and larger than a read.
  tmp.write("in/big.bin", "MZ" + big);
  tmp.write("in/empty", "");
  tmp.write("single.c", "int main(void) { return 0; }\n");

  for (CompressionMethod method : { CompressionMethod::ZstdFast, CompressionMethod::ZstdUltra }) {
    CreateRequest request = request_for(tmp / "out.brv", { tmp / "in", tmp / "single.c" });
    request.method = method;
    request.comment = "";
    auto toc = create_archive(request);
    ASSERT_TRUE(toc) << toc.error().message;
    EXPECT_EQ(toc->toc.method, method);
    // An empty comment is kept as an empty one and is not replaced by the default.
    EXPECT_EQ(toc->toc.comment, std::optional<std::string>(""));
    // Seven files and the two folders "in" and "in/sub".
    EXPECT_EQ(toc->toc.files.size(), 9u);

    std::vector<std::byte> expected;
    std::uint64_t sum = 0;
    int filtered = 0;
    for (const format::FileMetadata& file : toc->toc.files) {
      if (file.is_dir) {
        continue;
      }
      const fs::path source = tmp / file.relative_path; // inputs sit directly in tmp
      std::vector<std::byte> content = test::read_file(source);
      EXPECT_EQ(file.uncompressed_size, content.size()) << file.relative_path;
      // Size and hash describe the file as it is on disk, so they are checked before the filter
      // below changes the content in place. The payload holds the filtered bytes.
      EXPECT_EQ(file.blake3_hash, util::Blake3::hash(content)) << file.relative_path;
      if (file.filter_x86) {
        engine::x86_filter_encode(content);
        ++filtered;
      }
      sum += file.uncompressed_size;
      append(expected, content);
    }
    EXPECT_EQ(filtered, 3); // tool.exe by extension, readme.txt and big.bin by their "MZ"
    EXPECT_EQ(toc->toc.total_uncompressed_bytes, sum);

    const Archive archive = read_archive(tmp / "out.brv");
    EXPECT_EQ(unzstd(archive.payload()), expected);
    auto opened = format::open_archive(tmp / "out.brv");
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->toc, toc->toc);
    EXPECT_EQ(toc->size, std::filesystem::file_size(tmp / "out.brv"));
  }
}

TEST(CreateArchive, MetadataLimitIsOnTheEncoding)
{
  test::TempDir tmp;
  fs::create_directories(tmp / "d");
  // 24 + (58 + 1) for the folder d + 8 for the comment's length.
  const std::size_t fixed = 24 + 58 + 1 + 8;
  CreateRequest request = request_for(tmp / "limit.brv", { tmp / "d" });

  // The fixed part is 91 bytes, so this comment fills the table to exactly the limit. Such a run
  // of one letter compresses to very little, which shows that the limit applies before
  // compression.
  request.comment = std::string(format::METADATA_LIMIT - fixed, 'c');
  auto toc = create_archive(request);
  ASSERT_TRUE(toc) << toc.error().message;
  EXPECT_TRUE(format::open_archive(tmp / "limit.brv"));

  tmp.write("old.brv", "old content");
  request.output = tmp / "old.brv";
  request.comment = std::string(format::METADATA_LIMIT - fixed + 1, 'c');
  auto failed = create_archive(request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Archive metadata exceeds 64 MiB");
  EXPECT_EQ(failed.error().category, ErrorCategory::InvalidInput);
  EXPECT_EQ(test::read_file(tmp / "old.brv"), test::bytes_of("old content"));
}

// The payload is compressed while the table is, but the table's failures
// and the archive's creation come before the payload's, as in the file:
// /proc/self/status is hashed whole but has the size 0 in its status, which
// fails the payload with "Src size is incorrect".
TEST(CreateArchive, FailuresOfTheTableAndTheArchiveComeBeforeThePayload)
{
  test::TempDir tmp;
  tmp.write("old.brv", "old content");
  const fs::path changing = "/proc/self/status";
  struct Case
  {
    fs::path output;
    std::optional<std::string> comment;
    std::string message;
  };
  // The same unreadable-as-recorded input is used each time, so a payload error is due in all
  // three cases. It may surface only in the first; a table that is too large and an output folder
  // that does not exist take precedence.
  const std::vector<Case> cases{
    { tmp / "old.brv", std::nullopt, "Src size is incorrect" },
    { tmp / "old.brv", std::string(format::METADATA_LIMIT, 'c'),
      "Archive metadata exceeds 64 MiB" },
    { tmp / "missing" / "new.brv", std::nullopt, "No such file or directory (os error 2)" },
  };
  for (const Case& c : cases) {
    CreateRequest request = request_for(c.output, { changing });
    request.comment = c.comment;
    auto failed = create_archive(request);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(test::read_file(tmp / "old.brv"), test::bytes_of("old content"));
    // The one entry left is old.brv, so a failed run leaves no partial or temporary file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  }
}

TEST(CreateArchive, FailureBeforeWritingLeavesOutputAlone)
{
  test::TempDir tmp;
  tmp.write("old.brv", "old content");
  tmp.write("a.txt", "a");
  struct Case
  {
    std::vector<fs::path> inputs;
    std::string message;
  };
  // /proc/self/mem opens but cannot be read at offset 0, which fails the
  // hashing pass even for root.
  const std::vector<Case> cases{
    { { tmp / "a.txt", tmp / "missing" }, "Input path not found: " + (tmp / "missing").string() },
    { { tmp / "a.txt", tmp / "a.txt" }, "Duplicate archive path" },
    { { tmp / "a.txt", "/proc/self/mem" }, "Input/output error (os error 5)" },
  };
  for (const Case& c : cases) {
    auto failed = create_archive(request_for(tmp / "old.brv", c.inputs));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.message);
    EXPECT_EQ(test::read_file(tmp / "old.brv"), test::bytes_of("old content"));
  }
}

} // namespace
} // namespace brv::create
