/*
 * Reads a ZIP archive's central directory straight from its bytes and turns stored names into
 * UTF-8. The search for an end record in the file's tail yields the directory's place, from the
 * record itself or from its ZIP64 counterpart, and the headers are then walked in order, each with
 * its extra fields. A header that does not fit or cannot be read gives no list at all rather than
 * a shorter one. Decoding a name and looking for overlaps use the finished entries alone and read
 * nothing more from the source.
 */
#include <extract/zip_raw_names.hpp>
#include <util/bytes.hpp>
#include <util/unicode.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace brv::extract {

namespace {

constexpr std::size_t EOCD_SIZE = 22;
constexpr std::size_t EOCD64_LOCATOR_SIZE = 20;
constexpr std::size_t EOCD64_SIZE = 56;
constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
constexpr std::uint64_t MAX_COMMENT = 65535;
// In a 32-bit size or offset this value says that the real one is in the ZIP64 extra field.
constexpr std::uint32_t MAX_32 = 0xFFFFFFFF;
constexpr std::uint16_t ZIP64_EXTRA = 0x0001;
constexpr std::uint16_t UNICODE_PATH_EXTRA = 0x7075;
constexpr std::uint16_t WINZIP_AES_EXTRA = 0x9901;
constexpr std::size_t WINZIP_AES_EXTRA_SIZE = 7;

// directory_at() fills this by position, so the order of the members matters.
struct Directory
{
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// Fewer than four bytes never match. The bytes are compared as stored, so the host's byte order
// plays no part.
bool has_signature(std::span<const std::byte> bytes, const char* signature)
{
  return bytes.size() >= 4 && std::memcmp(bytes.data(), signature, 4) == 0;
}

// The caller makes sure that `offset` plus the size of T lies within `bytes`; nothing here checks
// it.
template<class T>
T field(std::span<const std::byte> bytes, std::size_t offset)
{
  return util::load_le<T>(bytes.subspan(offset).template first<sizeof(T)>());
}

// The directory that the end record at `eocd_offset` describes, with the
// ZIP64 values when a locator stands right before it.
std::optional<Directory> directory_at(ZipFileSource& source,
                                      std::uint64_t eocd_offset,
                                      std::span<const std::byte> eocd)
{
  Directory dir{ field<std::uint16_t>(eocd, 10), field<std::uint32_t>(eocd, 12),
                 field<std::uint32_t>(eocd, 16) };
  // The guard keeps the subtraction below from wrapping when the end record stands too near the
  // file's start to have a locator before it.
  if (eocd_offset >= EOCD64_LOCATOR_SIZE) {
    std::array<std::byte, EOCD64_LOCATOR_SIZE> locator{};
    if (source.read_exact_at(eocd_offset - EOCD64_LOCATOR_SIZE, locator) &&
        has_signature(locator, "PK\x06\x07")) {
      const auto record_offset = field<std::uint64_t>(locator, 8);
      std::array<std::byte, EOCD64_SIZE> record{};
      // Once a locator is found, the 32-bit values no longer count: a bad ZIP64 record rejects
      // this end record instead of falling back to them.
      if (record_offset > eocd_offset || !source.read_exact_at(record_offset, record) ||
          !has_signature(record, "PK\x06\x06")) {
        return std::nullopt;
      }
      dir = Directory{ field<std::uint64_t>(record, 32), field<std::uint64_t>(record, 40),
                       field<std::uint64_t>(record, 48) };
    }
  }
  // Compared by subtraction because offset + size could wrap around and look small. entries_of()
  // relies on this check when it adds the two.
  if (dir.offset > source.size() || dir.size > source.size() - dir.offset) {
    return std::nullopt;
  }
  return dir;
}

std::string_view as_text(std::span<const std::byte> bytes)
{
  return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}

// Takes the ZIP64 sizes and offset, the Unicode Path and whether there is
// a WinZip AES field from the extra fields. A ZIP64 field holds, in this order, only the values
// whose 32-bit fields are all ones.
void read_extras(std::span<const std::byte> extras, CentralEntry& entry)
{
  while (extras.size() >= 4) {
    const auto id = field<std::uint16_t>(extras, 0);
    const auto length = field<std::uint16_t>(extras, 2);
    // A field claiming more bytes than are left ends the reading, but the entry stays, with what
    // earlier fields gave it.
    if (extras.size() - 4 < length) {
      return;
    }
    std::span<const std::byte> data = extras.subspan(4, length);
    if (id == ZIP64_EXTRA) {
      // With `size` and `local_offset` all ones and `compressed_size` 1000, the first 8 bytes are
      // the size and the next 8 the offset; the compressed size takes none. A value the field is
      // too short for stays all ones.
      for (std::uint64_t* value : { &entry.size, &entry.compressed_size, &entry.local_offset }) {
        if (*value != MAX_32) {
          continue;
        }
        if (data.size() < 8) {
          break;
        }
        *value = field<std::uint64_t>(data, 0);
        data = data.subspan(8);
      }
    } else if (id == WINZIP_AES_EXTRA && data.size() >= WINZIP_AES_EXTRA_SIZE) {
      entry.aes_field = true;
    } else if (id == UNICODE_PATH_EXTRA && !entry.unicode_path && data.size() >= 5 &&
               data[0] == std::byte{ 1 } &&
               field<std::uint32_t>(data, 1) == zip_crc32(entry.name)) {
      // The version byte and the CRC of the header's name fill the first five bytes. The CRC ties
      // the path to that name: if the name was changed without the field, the path is ignored.
      const std::string_view path = as_text(data.subspan(5));
      if (!util::check_utf8(path)) {
        entry.unicode_path = std::string(path);
      }
    }
    extras = extras.subspan(4 + length);
  }
}

std::optional<std::vector<CentralEntry>> entries_of(ZipFileSource& source, const Directory& dir)
{
  // Every entry takes at least its fixed header, which bounds the count.
  if (dir.entries > dir.size / CENTRAL_HEADER_SIZE) {
    // A directory of 100 bytes has room for two headers, so a count of 3 ends here, before
    // reserve() asks for memory by it.
    return std::nullopt;
  }
  std::vector<CentralEntry> entries;
  entries.reserve(static_cast<std::size_t>(dir.entries));
  std::uint64_t position = dir.offset;
  const std::uint64_t end = dir.offset + dir.size;
  std::vector<std::byte> variable;
  for (std::uint64_t i = 0; i < dir.entries; ++i) {
    std::array<std::byte, CENTRAL_HEADER_SIZE> header{};
    // `position` only advances by records found to fit, so it never passes `end` and the
    // subtraction cannot wrap.
    if (end - position < header.size() || !source.read_exact_at(position, header) ||
        !has_signature(header, "PK\x01\x02")) {
      return std::nullopt;
    }
    const auto name_length = field<std::uint16_t>(header, 28);
    const auto extra_length = field<std::uint16_t>(header, 30);
    const auto comment_length = field<std::uint16_t>(header, 32);
    const std::uint64_t record = header.size() + name_length + extra_length + comment_length;
    if (end - position < record) {
      return std::nullopt;
    }
    // The comment is not read, though `record` counts it so that the next header is found. The
    // buffer serves every entry in turn, which is why the name is copied out of it.
    variable.resize(std::size_t{ name_length } + extra_length);
    if (!source.read_exact_at(position + header.size(), variable)) {
      return std::nullopt;
    }
    CentralEntry entry;
    entry.header_offset = position;
    entry.flags = field<std::uint16_t>(header, 8);
    entry.method = field<std::uint16_t>(header, 10);
    entry.crc = field<std::uint32_t>(header, 16);
    entry.compressed_size = field<std::uint32_t>(header, 20);
    entry.size = field<std::uint32_t>(header, 24);
    entry.local_offset = field<std::uint32_t>(header, 42);
    entry.name = std::string(as_text(std::span(variable).first(name_length)));
    // Comes after the name and the 32-bit values are set: the Unicode Path is checked against the
    // name, and the ZIP64 field replaces only values that are all ones.
    read_extras(std::span(variable).subspan(name_length), entry);
    entries.push_back(std::move(entry));
    position += record;
  }
  return entries;
}

constexpr std::array<char16_t, 32> CP437_LOW = {
  0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
  0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
  0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t CP437_DEL = 0x2302;
constexpr std::array<char16_t, 128> CP437_HIGH = {
  0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
  0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
  0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
  0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
  0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
  0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
  0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
  0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
  0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
  0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
  0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Three bytes are enough for a char16_t that is not a surrogate, and the tables hold none. 0x00E9
// becomes C3 A9, and 0x2302 becomes E2 8C 82.
void append_utf8(std::string& out, char16_t code)
{
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

} // namespace

std::optional<std::vector<CentralEntry>> read_central_directory(
  ZipFileSource& source,
  std::optional<std::uint64_t> expected_count)
{
  if (source.size() < EOCD_SIZE) {
    return std::nullopt;
  }
  // The comment after the end record has a 16-bit length, so the record starts within the last 22
  // + 65535 = 65557 bytes.
  const std::uint64_t tail_length = std::min<std::uint64_t>(source.size(), EOCD_SIZE + MAX_COMMENT);
  const std::uint64_t tail_start = source.size() - tail_length;
  std::vector<std::byte> tail(static_cast<std::size_t>(tail_length));
  if (!source.read_exact_at(tail_start, tail)) {
    return std::nullopt;
  }
  for (std::size_t at = 0; at + EOCD_SIZE <= tail.size(); ++at) {
    const std::span<const std::byte> eocd = std::span(tail).subspan(at, EOCD_SIZE);
    if (!has_signature(eocd, "PK\x05\x06")) {
      continue;
    }
    const std::optional<Directory> dir = directory_at(source, tail_start + at, eocd);
    // A candidate that leads to no plausible directory, or to another count than the caller
    // expects, is passed over and the search goes on towards the file's end.
    if (!dir || (expected_count && dir->entries != *expected_count)) {
      continue;
    }
    // The first candidate accepted is final: if its headers turn out bad, no later one is tried.
    return entries_of(source, *dir);
  }
  return std::nullopt;
}

std::string cp437_to_utf8(std::string_view bytes)
{
  std::string out;
  // Only a first guess, since one byte can become three; the string grows when needed.
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      append_utf8(out, CP437_HIGH[byte - 0x80]);
    } else if (byte < 0x20) {
      append_utf8(out, CP437_LOW[byte]);
    } else if (byte == 0x7F) {
      append_utf8(out, CP437_DEL);
    } else {
      out += c;
    }
  }
  return out;
}

// The sources are tried from the most explicit to the least: a verified Unicode Path, the UTF-8
// flag, then the bytes themselves. Unflagged bytes that are valid UTF-8 are kept unchanged,
// control characters included; CP437 is used only for the others.
std::string decode_entry_name(const CentralEntry& entry)
{
  if (entry.unicode_path) {
    return *entry.unicode_path;
  }
  if ((entry.flags & ZIP_FLAG_UTF8) != 0) {
    return util::utf8_lossy(entry.name);
  }
  if (!util::check_utf8(entry.name)) {
    return entry.name;
  }
  return cp437_to_utf8(entry.name);
}

std::uint32_t zip_crc32(std::string_view bytes)
{
  // Built once, at the first call, and the language makes that initialization safe between
  // threads. Each element is the remainder of one byte after eight shifts, so the loop below takes
  // a byte per step. An empty input gives 0.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char c : bytes) {
    crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFF;
}

// An entry's range covers its fixed local header, its name as the central directory has it, and
// its compressed data. A local extra field is not counted, so a range can be shorter than what the
// entry really takes.
bool entries_overlap(const std::vector<CentralEntry>& entries)
{
  struct Range
  {
    std::uint64_t start;
    std::uint64_t end;
  };
  std::vector<Range> ranges;
  ranges.reserve(entries.size());
  for (const CentralEntry& entry : entries) {
    // Saturating: a range that runs past every offset still overlaps.
    const std::uint64_t length = ZIP_LOCAL_HEADER_SIZE + entry.name.size();
    std::uint64_t end = entry.local_offset + length;
    if (end < entry.local_offset || end + entry.compressed_size < end) {
      end = UINT64_MAX;
    } else {
      end += entry.compressed_size;
    }
    ranges.push_back(Range{ entry.local_offset, end });
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.start < b.start; });
  // Neighbours are enough once sorted by start: if a later range starts before an earlier one
  // ends, so does the one right after the earlier. Ends are exclusive, so 0 to 100 and 100 to 150
  // do not overlap, while 0 to 100 and 99 to 150 do.
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    if (ranges[i].start < ranges[i - 1].end) {
      return true;
    }
  }
  return false;
}

} // namespace brv::extract
