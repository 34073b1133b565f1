/*
 * Opens whole archives, mostly real files in a temporary directory, and checks the table of
 * contents, the payload offset or the exact error. Test data is built in layers: file() and
 * folder() make entries, toc_of() adds their sizes, v1_archive() and v2_archive() encode the
 * result, and archive() puts the header in front. Because the lower layers can be called directly,
 * a test can damage one layer and keep the others valid. The last test reads the same bytes as a
 * stream of unknown size and compares the result with opening them as a file.
 */
#include <format/container.hpp>
#include <format/open_archive.hpp>
#include <format/toc.hpp>
#include <support/temp_dir.hpp>
#include <util/bytes.hpp>
#include <util/io.hpp>

#include <gtest/gtest.h>
#include <zstd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace brv::format {
namespace {

using Bytes = std::vector<std::byte>;

void append(Bytes& out, std::span<const std::byte> more)
{
  out.insert(out.end(), more.begin(), more.end());
}

Bytes text_bytes(std::string_view text)
{
  const auto span = util::as_bytes(text);
  return { span.begin(), span.end() };
}

// A whole archive file: magic, the metadata length (`declared`, or the real
// one), the metadata and the payload.
Bytes archive(std::string_view magic,
              const Bytes& metadata,
              const Bytes& payload = {},
              std::optional<std::uint64_t> declared = {})
{
  // The magic takes 4 bytes and the little-endian length 8, so the metadata starts at offset 12. A
  // declared length changes just the header, not the bytes that follow.
  Bytes out = text_bytes(magic);
  append(out, util::store_le<std::uint64_t>(declared.value_or(metadata.size())));
  append(out, metadata);
  append(out, payload);
  return out;
}

// A quick frame of `data`: readers take any valid zstd data.
Bytes fast_frame(std::span<const std::byte> data)
{
  Bytes out(ZSTD_compressBound(data.size()));
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 1));
  return out;
}

Bytes v2_archive(const BrivaneArchiveTOC& toc, const Bytes& payload = {})
{
  // The compressed metadata is used without a check, so this helper is for tables of contents that
  // compress_metadata() can handle.
  return archive("BRV2", *compress_metadata(encode_toc(toc)), payload);
}

// The metadata is stored uncompressed here. The version is set on a copy because a BRV1 file whose
// table of contents says version 2 is refused.
Bytes v1_archive(BrivaneArchiveTOC toc, const Bytes& payload = {})
{
  toc.version = 1;
  return archive("BRV1", encode_toc(toc), payload);
}

FileMetadata file(std::string path, std::uint64_t size)
{
  return FileMetadata{ std::move(path), size, {}, false, false, 1'700'000'000 };
}

FileMetadata folder(std::string path)
{
  return FileMetadata{ std::move(path), 0, {}, true, false, 1'700'000'000 };
}

BrivaneArchiveTOC toc_of(std::vector<FileMetadata> files)
{
  BrivaneArchiveTOC toc;
  toc.files = std::move(files);
  for (const FileMetadata& entry : toc.files) {
    // The total matches the entries by default, so a test of another rule does not fail on the
    // size check. Tests of the total overwrite it afterwards.
    toc.total_uncompressed_bytes += entry.uncompressed_size;
  }
  toc.comment = std::string(DEFAULT_COMMENT);
  return toc;
}

// A table of contents with no entries whose encoding is `size` bytes long.
BrivaneArchiveTOC toc_of_size(std::size_t size, std::uint16_t version)
{
  BrivaneArchiveTOC toc;
  toc.version = version;
  // An encoding without entries has 32 fixed bytes: 2 for the version, 4 for the method, 1 for
  // is_solid, 8 each for the entry count and the total, 1 for the comment tag and 8 for the
  // comment length. The comment fills the rest, so size must be at least 32.
  toc.comment = std::string(size - 32, 'c');
  return toc;
}

// The test framework builds a new fixture for each test, so each test has its own directory.
// Within a test, write() reuses one file name.
class OpenArchive : public ::testing::Test
{
protected:
  std::filesystem::path write(const Bytes& bytes) { return m_dir.write("a.brv", bytes); }

  // The message of a failed open, after checking its category.
  std::string failure(const Bytes& bytes, ErrorCategory category)
  {
    const auto opened = open_archive(write(bytes));
    if (opened) {
      return "(opened)";
    }
    EXPECT_EQ(opened.error().category, category) << opened.error().message;
    return opened.error().message;
  }

  test::TempDir m_dir;
};

TEST_F(OpenArchive, OpensBothLayouts)
{
  const auto toc = toc_of({ folder("docs"), file("docs/a.txt", 5), file("docs/\xC3\xA4.bin", 0) });
  // These bytes are no compressed data, so opening would fail if it tried to decode the payload.
  const Bytes payload = text_bytes("payload bytes are not read");

  const Bytes v2 = v2_archive(toc, payload);
  const auto opened = open_archive(write(v2));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->toc, toc);
  // The expected offset comes from the length of the file, which avoids assuming how far the
  // metadata was compressed.
  EXPECT_EQ(opened->payload_offset, v2.size() - payload.size());

  auto v1_toc = toc;
  v1_toc.version = 1;
  // Leaves the comment out, so the comparison below also covers a table of contents without one.
  v1_toc.comment.reset();
  // No payload at all: the metadata runs to the end of the file.
  const Bytes v1 = v1_archive(v1_toc);
  const auto legacy = open_archive(write(v1));
  ASSERT_TRUE(legacy) << legacy.error().message;
  EXPECT_EQ(legacy->toc, v1_toc);
  EXPECT_EQ(legacy->payload_offset, v1.size());

  // Method, flags, digests and an empty list are taken as stored.
  BrivaneArchiveTOC other;
  other.method = CompressionMethod::Lzma2Ultra;
  EXPECT_TRUE(open_archive(write(v2_archive(other))));
}

TEST_F(OpenArchive, HeaderAndMetadataFailures)
{
  const auto valid = encode_toc(toc_of({ file("a.txt", 1) }));
  const Bytes frame = *compress_metadata(valid);
  Bytes junk_after = frame;
  append(junk_after, text_bytes("junk"));
  Bytes longer = valid;
  // The extra byte goes in before compression, so the frame itself is valid and the fault shows up
  // when the table of contents is decoded.
  longer.push_back(std::byte{ 0 });
  auto version_1 = toc_of({ file("a.txt", 1) });
  version_1.version = 1;
  Bytes pk = text_bytes("PK\x03\x04");
  // Forty bytes are more than the 12-byte header, so this file is refused for its magic and not
  // for being too short.
  pk.resize(40);

  struct Case
  {
    const char* name;
    Bytes bytes;
    std::string message;
    ErrorCategory category;
  };
  const auto eof = ErrorCategory::UnexpectedEof;
  const auto data = ErrorCategory::InvalidData;
  // The cases follow the order of the layers: header, declared length, decompression, then the
  // table of contents. A length one byte beyond the file is already too much. With a length of
  // 2^64 - 1, adding the 12 header bytes would wrap to 11, so a check built on that sum would
  // accept it. A length of zero passes the header check and fails in the decoder of each layout
  // instead.
  const Case cases[] = {
    { "empty file", {}, "failed to fill whole buffer", eof },
    { "3 bytes", text_bytes("BRV"), "failed to fill whole buffer", eof },
    { "magic only", text_bytes("BRV2"), "failed to fill whole buffer", eof },
    { "length cut", text_bytes("BRV2\x01\x00\x00"), "failed to fill whole buffer", eof },
    { "zip file", pk, "Invalid file: Not a Brivane (.brv) archive", data },
    { "other magic", archive("BRV3", valid), "Invalid file: Not a Brivane (.brv) archive", data },
    { "lowercase magic", archive("brv2", valid), "Invalid file: Not a Brivane (.brv) archive",
      data },
    { "length beyond file", archive("BRV2", frame, {}, frame.size() + 1), "Invalid metadata size",
      data },
    { "length 2^64 - 1", archive("BRV2", frame, {}, ~0ull), "Invalid metadata size", data },
    { "v2 without metadata", archive("BRV2", {}), "incomplete frame", eof },
    { "v2 cut frame", archive("BRV2", Bytes(frame.begin(), frame.end() - 2)), "incomplete frame",
      eof },
    { "v2 not zstd", archive("BRV2", valid), "Unknown frame descriptor", ErrorCategory::Other },
    { "v2 junk after frame", archive("BRV2", junk_after), "Unknown frame descriptor",
      ErrorCategory::Other },
    { "v1 without metadata", archive("BRV1", {}),
      "Failed to read TOC: io error: unexpected end of file", data },
    { "v2 leftover byte", archive("BRV2", *compress_metadata(longer)),
      "Failed to read TOC: Slice had bytes remaining after deserialization", data },
    { "v1 holding version 2", archive("BRV1", valid), "Unsupported archive version/layout", data },
    { "v2 holding version 1", archive("BRV2", *compress_metadata(encode_toc(version_1))),
      "Unsupported archive version/layout", data },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.bytes, c.category), c.message) << c.name;
  }

  // A table of contents with is_solid off encodes and decodes normally, but neither layout accepts
  // it.
  auto fragmented = toc_of({ file("a.txt", 1) });
  fragmented.is_solid = false;
  EXPECT_EQ(failure(v2_archive(fragmented), data), "Unsupported archive version/layout");
  EXPECT_EQ(failure(v1_archive(fragmented), data), "Unsupported archive version/layout");
}

TEST_F(OpenArchive, MetadataSplitOverFramesIsJoined)
{
  const auto toc = toc_of({ folder("docs"), file("docs/a.txt", 3) });
  const Bytes encoding = encode_toc(toc);
  const std::span<const std::byte> all(encoding);
  // The first entry starts at byte 15, and its digest covers bytes 35 to 66. The cut at 50 falls
  // inside that digest, so neither frame can be decoded as a table of contents alone.
  Bytes metadata = fast_frame(all.first(50));
  append(metadata, fast_frame(all.subspan(50)));
  const auto opened = open_archive(write(archive("BRV2", metadata)));
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->toc, toc);
}

TEST_F(OpenArchive, EntriesAreCheckedInOrder)
{
  // Two sizes of 2^63 add up to 2^64, which is 0 in 64 bits. The total of 0 set below would match
  // that wrapped sum, so this case passes only if the overflow itself is noticed.
  const std::uint64_t half = 1ull << 63;
  struct Case
  {
    const char* name;
    BrivaneArchiveTOC toc;
    std::string message;
  };
  auto inconsistent = toc_of({ file("a", 3), file("b", 4) });
  inconsistent.total_uncompressed_bytes = 8;
  auto wrapped = toc_of({ file("a", half), file("b", half) });
  wrapped.total_uncompressed_bytes = 0; // what a wrapping sum would give
  auto missing_total = toc_of({});
  missing_total.total_uncompressed_bytes = 1;

  // The two cases that mix a duplicate with an unsafe path show that the first bad entry decides
  // the message. A separate pass over all paths would report "../x" before the duplicate "A". The
  // folder with a size has a matching total of 2, so no other rule can reject it.
  const Case cases[] = {
    { "case-only duplicate", toc_of({ file("Photos/A.jpg", 1), file("photos/a.JPG", 1) }),
      "Invalid or duplicate file entry" },
    { "folder and file of one name", toc_of({ folder("Docs"), file("docs", 0) }),
      "Invalid or duplicate file entry" },
    { "folder with a size", toc_of({ file("a", 1), { "d", 1, {}, true, false, 0 } }),
      "Invalid or duplicate file entry" },
    { "parent component", toc_of({ file("ok.txt", 1), file("../x", 1) }), "Unsafe archive path" },
    { "drive form", toc_of({ file("C:/x", 1), file("ok.txt", 1) }), "Unsafe archive path" },
    { "backslash", toc_of({ file("ok.txt", 1), file("a\\b", 1) }), "Unsafe archive path" },
    { "absolute", toc_of({ file("/etc/passwd", 1) }), "Unsafe archive path" },
    { "duplicate before unsafe", toc_of({ file("a", 1), file("A", 1), file("../x", 1) }),
      "Invalid or duplicate file entry" },
    { "unsafe before duplicate", toc_of({ file("a", 1), file("a/", 1), file("A", 1) }),
      "Unsafe archive path" },
    { "sizes overflow", wrapped, "Size overflow" },
    { "sizes do not add up", inconsistent, "Inconsistent archive size" },
    { "empty list with a total", missing_total, "Inconsistent archive size" },
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(v2_archive(c.toc), ErrorCategory::InvalidData), c.message) << c.name;
  }
}

TEST_F(OpenArchive, StoredMetadataLimit)
{
  // A plain table of contents of exactly the limit, in a file that holds it.
  const auto at_limit = open_archive(write(v1_archive(toc_of_size(METADATA_LIMIT, 1))));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->payload_offset, 12 + METADATA_LIMIT);

  // One byte more is refused by the header alone, even though the file is
  // large enough.
  const auto path = write(archive("BRV1", {}, {}, METADATA_LIMIT + 1));
  std::error_code ec;
  // The declared metadata would end at METADATA_LIMIT + 13, well inside the enlarged file. The
  // comparison with the file size therefore passes, and the limit alone has to refuse it.
  std::filesystem::resize_file(path, METADATA_LIMIT + 1024, ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto above = open_archive(path);
  ASSERT_FALSE(above);
  EXPECT_EQ(above.error().message, "Invalid metadata size");
  EXPECT_EQ(above.error().category, ErrorCategory::InvalidData);
}

TEST_F(OpenArchive, DecompressedMetadataLimit)
{
  const auto at_limit_toc = toc_of_size(METADATA_LIMIT, 2);
  // The long run of one letter makes a small frame, so the stored length stays far below its own
  // limit and the decompressed size is what gets tested.
  const auto at_limit = open_archive(write(archive("BRV2", fast_frame(encode_toc(at_limit_toc)))));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(at_limit->toc.comment->size(), at_limit_toc.comment->size());

  const auto above_toc = toc_of_size(METADATA_LIMIT + 1, 2);
  EXPECT_EQ(failure(archive("BRV2", fast_frame(encode_toc(above_toc))), ErrorCategory::InvalidData),
            "Metadata decompression limit exceeded");
}

TEST_F(OpenArchive, MissingFileGivesTheSystemError)
{
  const auto opened = open_archive(m_dir / "missing.brv");
  ASSERT_FALSE(opened);
  // The message carries the number of the system error; 2 is ENOENT on Linux.
  EXPECT_EQ(opened.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(opened.error().category, ErrorCategory::NotFound);
}

TEST_F(OpenArchive, ClosesTheFileOnEveryPath)
{
  const auto open_descriptors = [] {
    std::error_code ec;
    // Walking the directory opens a descriptor of its own, which is listed as well. It appears in
    // both counts, so the comparison still holds.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd", ec),
                         std::filesystem::directory_iterator());
  };
  const auto before = open_descriptors();
  // Each of these ends at a different stage: success, a short header, a wrong magic, a decoder
  // error and a refused path. The third has exactly 12 bytes, so its header is complete.
  const Bytes archives[] = {
    v2_archive(toc_of({ file("a", 1) })),
    text_bytes("BRV"),
    text_bytes("ZIP!00000000"),
    archive("BRV2", text_bytes("junk")),
    v2_archive(toc_of({ file("../a", 1) })),
  };
  for (const Bytes& bytes : archives) {
    (void)open_archive(write(bytes));
  }
  EXPECT_EQ(open_descriptors(), before);
}

// A stream (a pipe) has no size: the same checks, the reader left at the
// payload, and a metadata length that the data never reaches fails at its end.
TEST_F(OpenArchive, ReadsTheHeadOfAStream)
{
  // Past the first piece read of a stream's metadata, so that it grows.
  auto large = toc_of_size(200'000, 1);
  large.comment.reset();
  large.files = { file("a.txt", 7) };
  large.total_uncompressed_bytes = 7;
  // The long path replaces the comment as the bulk of the data. The BRV1 layout stores it
  // uncompressed, so about 199,000 bytes really pass through the reader.
  large.files[0].relative_path = std::string(199'000, 'n');
  const Bytes payload = text_bytes("PAYLOAD");
  for (const Bytes& bytes :
       { v2_archive(toc_of({ file("a.txt", 7) }), payload), v1_archive(large, payload) }) {
    util::SpanReader reader(bytes);
    const auto opened = read_archive_head(reader, std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->toc, open_archive(write(bytes))->toc);
    // One byte more than the payload is requested. Getting exactly 7 bytes back shows that the
    // head reader took nothing from the payload and left no metadata behind.
    Bytes rest(payload.size() + 1);
    ASSERT_EQ(*reader.read(rest), payload.size());
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 7), payload);
  }

  const Bytes frame = *compress_metadata(encode_toc(toc_of({ file("a.txt", 1) })));
  // Without a file size, a length that is merely too large for the data is noticed when the data
  // runs out. The length of 2^64 - 1 is refused from the header, because the metadata limit
  // applies to streams as well.
  for (const auto& [declared, message] :
       { std::pair<std::uint64_t, std::string>{ frame.size() + 1, "failed to fill whole buffer" },
         { 60ull * 1024 * 1024, "failed to fill whole buffer" },
         { ~0ull, "Invalid metadata size" } }) {
    const Bytes bytes = archive("BRV2", frame, {}, declared);
    util::SpanReader reader(bytes);
    const auto opened = read_archive_head(reader, std::nullopt);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, message);
  }
}

} // namespace
} // namespace brv::format
