#include <extract/zip_decoder.hpp>
#include <extract/zip_open.hpp>
#include <platform/file.hpp>
#include <support/temp_dir.hpp>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brv::extract {
namespace {

void put(std::string& out, std::uint64_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

std::uint32_t crc_of(const std::string& bytes)
{
  return static_cast<std::uint32_t>(
    crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Raw Deflate of `bytes`; with Z_FULL_FLUSH the stream stays open after
// them, at a byte boundary.
std::string deflated(const std::string& bytes, int flush = Z_FINISH)
{
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Text and noise, so that Deflate makes both kinds of blocks.
std::string sample(std::size_t size, std::uint32_t seed)
{
  std::string out;
  std::uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 28) < 9) {
      out += "line " + std::to_string(x % 1000) + " of some text\n";
    } else {
      for (int i = 0; i < 64; ++i) {
        x = x * 1664525u + 1013904223u;
        out += static_cast<char>(x >> 24);
      }
    }
  }
  out.resize(size);
  return out;
}

struct Entry
{
  std::string name;
  std::uint16_t method;
  std::string data; // as stored
  std::uint32_t crc;
  std::uint32_t size;
  std::uint32_t compressed;
  std::uint16_t local_extra = 0;     // the local header's extra length, no bytes behind it
  std::uint32_t header_from_end = 0; // when set, the directory puts the local header there
};

Entry stored(std::string name, const std::string& bytes)
{
  return { std::move(name),
           0,
           bytes,
           crc_of(bytes),
           static_cast<std::uint32_t>(bytes.size()),
           static_cast<std::uint32_t>(bytes.size()) };
}

Entry deflate(std::string name, const std::string& bytes)
{
  const std::string packed = deflated(bytes);
  return { std::move(name),
           8,
           packed,
           crc_of(bytes),
           static_cast<std::uint32_t>(bytes.size()),
           static_cast<std::uint32_t>(packed.size()) };
}

std::string archive_of(const std::vector<Entry>& entries)
{
  std::size_t total = 22;
  for (const Entry& e : entries) {
    total += 30 + 46 + 2 * e.name.size() + e.data.size();
  }
  std::string body;
  std::string directory;
  for (const Entry& e : entries) {
    std::string fields;
    put(fields, 20, 2);
    put(fields, 0, 2); // flags
    put(fields, e.method, 2);
    put(fields, 0, 2);
    put(fields, 0x2821, 2);
    put(fields, e.crc, 4);
    put(fields, e.compressed, 4);
    put(fields, e.size, 4);
    put(fields, e.name.size(), 2);
    const std::size_t offset = body.size();
    put(body, 0x04034B50, 4);
    body += fields;
    put(body, e.local_extra, 2);
    body += e.name + e.data;
    put(directory, 0x02014B50, 4);
    put(directory, 20, 2);
    directory += fields;
    put(directory, 0, 2 * 4); // extra, comment, disk, internal attributes
    put(directory, 0, 4);     // external attributes
    put(directory, e.header_from_end > 0 ? total - e.header_from_end : offset, 4);
    directory += e.name;
  }
  std::string end;
  put(end, 0x06054B50, 4);
  put(end, 0, 4);
  put(end, entries.size(), 2);
  put(end, entries.size(), 2);
  put(end, directory.size(), 4);
  put(end, body.size(), 4);
  put(end, 0, 2);
  return body + directory + end;
}

// What a reader gave for reads of `piece` bytes: the bytes, the count of
// each read, and how it ended.
struct Trace
{
  std::string bytes;
  std::vector<std::int64_t> counts;
  int code = 0;
  std::string message;

  bool operator==(const Trace&) const = default;
};

Trace trace(SharedZip& zip,
            std::size_t index,
            const CentralEntry& entry,
            bool own,
            std::size_t piece)
{
  Trace out;
  Result<std::unique_ptr<EntryDecoder>> decoder = open_decoder(zip, index, entry, own);
  if (!decoder) {
    out.message = "open: " + decoder.error().message;
    return out;
  }
  std::string buffer(piece, '\0');
  for (int reads = 0; reads < 1'000'000; ++reads) {
    const std::int64_t n =
      (*decoder)->read(std::as_writable_bytes(std::span(buffer.data(), buffer.size())));
    out.counts.push_back(n);
    if (n <= 0) {
      if (n < 0) {
        out.code = (*decoder)->error_code();
        out.message = (*decoder)->failure().message;
        // A failure stays.
        out.counts.push_back((*decoder)->read(std::as_writable_bytes(std::span(buffer))));
      }
      break;
    }
    out.bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return out;
}

// Compares, entry by entry of an archive of `entries`, what our reader and
// libzip's give when read in pieces of several sizes.
void expect_same(const std::vector<Entry>& entries)
{
  const test::TempDir dir;
  const auto path = dir.write("z.zip", archive_of(entries));
  Result<platform::File> file = platform::File::open_read(path);
  ASSERT_TRUE(file);
  const std::uint64_t size = *file->size();
  ZipFileSource source(*file, size);
  Result<OpenedZip> opened = open_zip(source);
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_EQ(opened->entries.size(), entries.size());
  SharedZip zip{ *file, size, opened->archive.get(), source, {} };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_TRUE(decoded_without_libzip(zip.archive, i)) << entries[i].name;
    for (const std::size_t piece : { 65'536, 1, 7, 8'193, 1'000'000 }) {
      const Trace theirs = trace(zip, i, opened->entries[i], false, piece);
      const Trace ours = trace(zip, i, opened->entries[i], true, piece);
      EXPECT_EQ(ours.bytes.size(), theirs.bytes.size()) << entries[i].name << " " << piece;
      EXPECT_TRUE(ours == theirs) << entries[i].name << " in pieces of " << piece << ": "
                                  << ours.message << " / " << theirs.message;
    }
  }
}

// Our reader of stored and Deflate entries gives what libzip's gives, read
// for read: the same bytes before the same failure, for the same faults.
// The entry whose data runs past the end of the file comes last.
TEST(ZipDecoder, OwnReaderDeliversWhatLibzipDelivers)
{
  const std::string text = sample(120'000, 1);
  const std::string half = text.substr(0, text.size() / 2);
  Entry bad_crc = deflate("deflate-bad-crc", text);
  bad_crc.crc ^= 1;
  Entry stored_bad_crc = stored("stored-bad-crc", text);
  stored_bad_crc.crc ^= 1;
  Entry stored_short = stored("stored-declared-longer", "0123456789");
  stored_short.size = 12;
  Entry trailing = deflate("deflate-trailing-bytes", text);
  trailing.data += std::string(100, 'x');
  trailing.compressed += 100;
  trailing.size += 5;
  Entry cut = deflate("deflate-cut", text);
  cut.data.resize(cut.data.size() / 2);
  cut.compressed = static_cast<std::uint32_t>(cut.data.size());
  Entry empty = stored("no-compressed-bytes", "");
  empty.size = 5;
  // Half the text, then a block of the reserved type.
  Entry invalid = deflate("invalid-block", half);
  invalid.data = deflated(half, Z_FULL_FLUSH) + "\x07" + std::string(5000, 'y');
  invalid.compressed = static_cast<std::uint32_t>(invalid.data.size());
  const std::vector<Entry> common = { stored("stored", sample(70'000, 2)),
                                      deflate("deflate", text),
                                      bad_crc,
                                      stored_bad_crc,
                                      stored_short,
                                      trailing,
                                      cut,
                                      empty,
                                      invalid };
  expect_same(common);

  Entry stored_past = stored("stored-past-the-end", text);
  stored_past.compressed = 900'000;
  Entry deflate_past = deflate("deflate-past-the-end", text);
  deflate_past.data.resize(deflate_past.data.size() / 2);
  Entry extra_past = stored("extra-past-the-end", "abc");
  extra_past.local_extra = 0xFFFF;
  // Local headers that end past the file, before and after their lengths.
  Entry header_past = stored("header-past-the-end", "abc");
  header_past.header_from_end = 20;
  Entry lengths_past = stored("lengths-past-the-end", "abc");
  lengths_past.header_from_end = 28;
  for (const Entry& last : { stored_past, deflate_past, extra_past, header_past, lengths_past }) {
    std::vector<Entry> entries = { stored("first", "abc") };
    entries.push_back(last);
    expect_same(entries);
  }
}

} // namespace
} // namespace brv::extract
