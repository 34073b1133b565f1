/*
 * Turns an archive into a mutant by editing it at different depths: raw bytes, fields of ZIP
 * records, or the decoded table of contents and payload of a native archive. mutate() copies the
 * input, tries the editor for its format when the signature and a random draw allow it, and falls
 * back to mutate_bytes when that editor returns false. Native archives are split, edited and
 * joined again with a fresh length, so that a deep edit is not stopped by the outer layers. All
 * random choices come from the caller's Rng, so adding, removing or reordering draws changes which
 * mutants a given seed produces.
 */
#include "mutators.hpp"

#include <engine/x86_filter.hpp>
#include <format/container.hpp>
#include <format/toc.hpp>
#include <util/blake3.hpp>
#include <util/bytes.hpp>

#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace brv::fuzz {

namespace {

// Looked at before each decompression step, so the content can end up over it by less than one
// output buffer.
constexpr std::size_t CONTENT_CAP = 64 * 1024 * 1024;

// Values that tend to sit on a boundary of some check.
constexpr std::array<std::uint64_t, 24> INTERESTING{
  0,
  1,
  2,
  4,
  0x7f,
  0x80,
  0xff,
  0x100,
  0x7fff,
  0x8000,
  0xffff,
  0x10000,
  0x7fffffff,
  0x80000000,
  0xffffffff,
  0x100000000,
  0x7fffffffffffffff,
  0x8000000000000000,
  0xffffffffffffffff,
  0xfffffffffffffffe,
  64ull * 1024 * 1024,
  64ull * 1024 * 1024 + 1,
  16ull * 1024 * 1024,
  16ull * 1024 * 1024 + 1,
};

// --- plain byte edits -----------------------------------------------------

std::uint64_t interesting(Rng& rng)
{
  return INTERESTING[rng.below(INTERESTING.size())];
}

// Stores the low bytes of the value, lowest first, and never grows the data: 0x1234 with width 2
// becomes 34 12. Bytes that would fall past the end are dropped, which lets callers aim at records
// cut off by the end of the data.
void put_le(Bytes& data, std::size_t at, std::size_t width, std::uint64_t value)
{
  for (std::size_t i = 0; i < width && at + i < data.size(); ++i) {
    data[at + i] = static_cast<std::byte>(value >> (8 * i));
  }
}

// The counterpart of put_le. Bytes past the end read as 0, so a 4-byte field with two bytes left
// gives just those two as its low half.
std::uint64_t get_le(const Bytes& data, std::size_t at, std::size_t width)
{
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width && at + i < data.size(); ++i) {
    value |= static_cast<std::uint64_t>(data[at + i]) << (8 * i);
  }
  return value;
}

// A new value for an integer field that held `old`.
std::uint64_t field_value(std::uint64_t old, Rng& rng)
{
  // Moves the value by 1 to 16 up or down, flips one bit, or takes a boundary value. The
  // arithmetic wraps: 0 less 1 gives 0xffffffffffffffff, of which put_le keeps as many low bytes
  // as the field is wide.
  switch (rng.below(4)) {
    case 0:
      return old + 1 + rng.below(16);
    case 1:
      return old - 1 - rng.below(16);
    case 2:
      return old ^ (std::uint64_t{ 1 } << rng.below(64));
    default:
      return interesting(rng);
  }
}

std::size_t width_of(Rng& rng)
{
  constexpr std::array<std::size_t, 4> widths{ 1, 2, 4, 8 };
  return widths[rng.below(widths.size())];
}

} // namespace

// Makes one random edit in place and overwrites kind with its name, even when the data is empty
// and nothing could be changed. The draw has ten values for nine edits, so int-field, the default,
// comes up twice as often as the others.
void mutate_bytes(Bytes& data, const std::vector<Bytes>& pool, Rng& rng, std::string& kind)
{
  const std::size_t size = data.size();
  switch (rng.below(10)) {
    case 0: {
      kind = "bit-flip";
      const std::uint64_t flips = 1 + rng.below(8);
      // The same bit can be drawn twice and so flip back, which means that a mutant may equal its
      // input.
      for (std::uint64_t i = 0; i < flips && size > 0; ++i) {
        data[rng.below(size)] ^= static_cast<std::byte>(1u << rng.below(8));
      }
      return;
    }
    case 1: {
      kind = "byte-set";
      const std::uint64_t count = 1 + rng.below(4);
      for (std::uint64_t i = 0; i < count && size > 0; ++i) {
        // The cast keeps the lowest byte of a boundary value, so 0x7fff is stored as 0xff.
        data[rng.below(size)] =
          rng.chance(50) ? static_cast<std::byte>(interesting(rng)) : rng.byte();
      }
      return;
    }
    case 2: {
      kind = "random-run";
      if (size == 0) {
        return;
      }
      const std::size_t at = rng.below(size);
      // The run has 1 to 64 bytes but stops at the end: with 100 bytes and a start at 90, at most
      // 10 are overwritten.
      const std::size_t length = std::min<std::size_t>(size - at, 1 + rng.below(64));
      const std::byte fill = rng.byte();
      const bool same = rng.chance(50);
      for (std::size_t i = 0; i < length; ++i) {
        data[at + i] = same ? fill : rng.byte();
      }
      return;
    }
    case 3:
      kind = "truncate";
      // The new size lies between 0 and the old size, both included, so this may empty the data or
      // leave it alone.
      data.resize(rng.below(size + 1));
      return;
    case 4: {
      kind = "extend";
      // Nine times in ten the tail has at most 64 bytes; otherwise it has up to 70000, more than a
      // 16-bit length can count.
      const std::size_t extra = 1 + rng.below(rng.chance(90) ? 64 : 70000);
      const bool zeros = rng.chance(50);
      for (std::size_t i = 0; i < extra; ++i) {
        data.push_back(zeros ? std::byte{ 0 } : rng.byte());
      }
      return;
    }
    case 5: {
      kind = "erase";
      if (size == 0) {
        return;
      }
      const std::size_t at = rng.below(size);
      const std::size_t length = std::min<std::size_t>(size - at, 1 + rng.below(256));
      data.erase(data.begin() + static_cast<std::ptrdiff_t>(at),
                 data.begin() + static_cast<std::ptrdiff_t>(at + length));
      return;
    }
    case 6: {
      kind = "duplicate";
      if (size == 0) {
        return;
      }
      const std::size_t from = rng.below(size);
      const std::size_t length = std::min<std::size_t>(size - from, 1 + rng.below(512));
      // A copy is needed: insert() may not be given iterators into the vector it is changing.
      const Bytes piece(data.begin() + static_cast<std::ptrdiff_t>(from),
                        data.begin() + static_cast<std::ptrdiff_t>(from + length));
      // The extra 1 admits the position after the last byte, so the piece can also be appended.
      const std::size_t to = rng.below(size + 1);
      data.insert(data.begin() + static_cast<std::ptrdiff_t>(to), piece.begin(), piece.end());
      return;
    }
    case 7: {
      kind = "splice";
      if (pool.empty()) {
        return;
      }
      // Keeps the front of this data and adds the tail of a random pool member. Either part may be
      // empty. The pool holds whole archives, so an edit of a decoded table receives raw archive
      // bytes here.
      const Bytes& other = pool[rng.below(pool.size())];
      const std::size_t keep = rng.below(size + 1);
      const std::size_t from = rng.below(other.size() + 1);
      data.resize(keep);
      data.insert(data.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
      return;
    }
    default: {
      kind = "int-field";
      if (size == 0) {
        return;
      }
      const std::size_t width = width_of(rng);
      const std::size_t at = rng.below(size);
      // The field may reach past the end, where get_le reads zeros and put_le drops bytes: with 10
      // bytes, a start at 8 and width 4, only bytes 8 and 9 change.
      put_le(data, at, width, field_value(get_le(data, at, width), rng));
      return;
    }
  }
}

// Looks at the signature alone, so a damaged archive still counts as native. The size test comes
// first to keep memcmp within the data.
bool looks_native(const Bytes& data)
{
  return data.size() >= 4 &&
         (std::memcmp(data.data(), "BRV2", 4) == 0 || std::memcmp(data.data(), "BRV1", 4) == 0);
}

// Searches all the data for the signature of the end record, because that record sits near the end
// and a comment of varying length may follow it. Writing the bound as i + 4 keeps data shorter
// than 4 bytes from wrapping around.
bool looks_zip(const Bytes& data)
{
  for (std::size_t i = 0; i + 4 <= data.size(); ++i) {
    if (std::memcmp(data.data() + i, "PK\x05\x06", 4) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// --- native archives ------------------------------------------------------

struct NativeParts
{
  bool v2 = true;
  // Kept exactly as found, so that an edit of the payload alone can put the same metadata back.
  Bytes stored_metadata;
  Bytes toc; // the encoding, decompressed
  Bytes payload;
};

// Returns nothing when the length does not fit or the metadata does not decompress; mutate() then
// falls back to plain byte edits, so broken pool members remain usable.
std::optional<NativeParts> split_native(const Bytes& data)
{
  if (!looks_native(data) || data.size() < 12) {
    return std::nullopt;
  }
  NativeParts parts;
  parts.v2 = data[3] == std::byte{ '2' };
  const std::uint64_t length = get_le(data, 4, 8);
  // The 12 bytes of signature and length are taken off the size instead of being added to the
  // length, since that sum could wrap. An archive of 100 bytes may claim at most 88.
  if (length > data.size() - 12) {
    return std::nullopt;
  }
  const auto begin = data.begin() + 12;
  const auto end = begin + static_cast<std::ptrdiff_t>(length);
  parts.stored_metadata.assign(begin, end);
  parts.payload.assign(end, data.end());
  if (parts.v2) {
    auto decoded = format::decompress_metadata(parts.stored_metadata);
    if (!decoded) {
      return std::nullopt;
    }
    parts.toc = std::move(*decoded);
  } else {
    // The older form stores its table uncompressed, so the stored bytes already are the encoding.
    parts.toc = parts.stored_metadata;
  }
  return parts;
}

// The reverse of split_native, with the length worked out from the metadata passed in.
Bytes join_native(bool v2, std::span<const std::byte> metadata, std::span<const std::byte> payload)
{
  Bytes out;
  const char* magic = v2 ? "BRV2" : "BRV1";
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::byte>(magic[i]));
  }
  // Makes zeroed room for the length first, because put_le does not grow the data.
  out.resize(12);
  put_le(out, 4, 8, metadata.size());
  out.insert(out.end(), metadata.begin(), metadata.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes store_toc(bool v2, const Bytes& toc)
{
  if (!v2) {
    return toc;
  }
  auto compressed = format::compress_metadata(toc);
  // When compression fails the plain bytes are used, so the caller still gets a mutant.
  return compressed ? *compressed : toc;
}

// The payload's content, frame after frame, or nothing when it does not
// decode within the cap.
std::optional<Bytes> payload_content(const Bytes& payload)
{
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  // Accepts windows of up to 2^27 bytes, which is 128 MiB; a frame that asks for more makes the
  // decoder return an error.
  ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, 27);
  Bytes out;
  ZSTD_inBuffer in{ payload.data(), payload.size(), 0 };
  // zstd returns 0 once a frame is complete and flushed. Starting at 1 makes an empty payload
  // count as undecodable, and a payload that ends inside a frame leaves a value other than 0
  // behind.
  std::size_t hint = 1;
  bool ok = true;
  while (in.pos < in.size) {
    const std::size_t used = out.size();
    if (used >= CONTENT_CAP) {
      ok = false;
      break;
    }
    // Adds room for one step, then trims to what was written. Input left after a finished frame
    // starts the next one, so the contents of several frames end up joined.
    out.resize(used + ZSTD_DStreamOutSize());
    ZSTD_outBuffer o{ out.data() + used, ZSTD_DStreamOutSize(), 0 };
    hint = ZSTD_decompressStream(dctx, &o, &in);
    out.resize(used + o.pos);
    if (ZSTD_isError(hint)) {
      ok = false;
      break;
    }
  }
  ZSTD_freeDCtx(dctx);
  if (!ok || hint != 0) {
    return std::nullopt;
  }
  return out;
}

// Varies the level from 1 to 6 and whether the frame carries a checksum and its content size, so
// that readers meet different frame headers. Returns empty Bytes when compression fails.
Bytes compress_frame(std::span<const std::byte> content, Rng& rng)
{
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, static_cast<int>(1 + rng.below(6)));
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, rng.chance(30) ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, rng.chance(80) ? 1 : 0);
  // A buffer of this size is large enough for the single compression call whatever the content is.
  Bytes out(ZSTD_compressBound(content.size()));
  const std::size_t n =
    ZSTD_compress2(cctx, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(cctx);
  out.resize(ZSTD_isError(n) ? 0 : n);
  return out;
}

// One frame, or now and then two frames split at a random point.
Bytes compress_payload(const Bytes& content, Rng& rng)
{
  const std::span<const std::byte> all(content);
  if (!rng.chance(15) || content.empty()) {
    return compress_frame(all, rng);
  }
  // The cut may fall on either end, which gives one frame with empty content. Ten bytes cut at 4
  // become frames of 4 and 6 bytes that decode to the same ten.
  const std::size_t cut = rng.below(content.size() + 1);
  Bytes out = compress_frame(all.first(cut), rng);
  const Bytes second = compress_frame(all.subspan(cut), rng);
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

// Leaves all bytes outside a to z alone, so "straße" becomes "STRAßE". The result collides with
// the original name where case is ignored.
std::string upper_ascii(std::string text)
{
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

// A path meant to trip a rule, often built from the paths already there.
std::string odd_path(const format::BrivaneArchiveTOC& toc, Rng& rng)
{
  // A mix of parent steps, absolute and drive paths, backslashes, empty parts, trailing dots and
  // spaces, and letters whose upper and lower case do not map one to one.
  static const std::array<std::string_view, 30> fixed{
    "..",    "../x",      "../../x",      "/abs",   "a/../../x", "a\\b",
    "..\\x", "C:x",       "C:/x",         "a:b",    "",          ".",
    "./a",   "a/",        "a//b",         "a ",     "a.",        "dir./x",
    "x/..",  "ǅ/ß/İ.txt", "ΣΑΣ",          "straße", "STRASSE",   "a..b",
    "...x",  ".hidden",   "\xef\xbf\xbd", "con",    "a/b/c/d/e", "-rf"
  };
  // An empty table has nothing to pick from, so a plain name stands in for the existing path.
  const std::string existing =
    toc.files.empty() ? std::string("a") : toc.files[rng.below(toc.files.size())].relative_path;
  switch (rng.below(9)) {
    case 0:
      return upper_ascii(existing);
    case 1:
      // Puts a child below an existing entry, so a path that may belong to a file is now also
      // needed as a folder.
      return existing + "/" + std::string(1, static_cast<char>('a' + rng.below(26)));
    case 2: {
      const std::size_t slash = existing.rfind('/');
      // Uses the folder part of an existing path as a path of its own: "a/b/c.txt" gives "a/b",
      // while "c.txt" without a slash gives "c.txtx".
      return slash == std::string::npos ? existing + "x" : existing.substr(0, slash);
    }
    case 3:
      // Lengths of 255, 256 and 257, on and just over the usual limit for a single name.
      return std::string(255 + rng.below(3), 'n');
    case 4: {
      std::string deep = "d";
      // Adds 50 to 449 levels, so the path is 101 to 899 characters long.
      const std::uint64_t levels = 50 + rng.below(400);
      for (std::uint64_t i = 0; i < levels; ++i) {
        deep += "/d";
      }
      return deep;
    }
    case 5:
      // The explicit length keeps the zero byte and what follows; without it the string would end
      // after "x".
      return std::string("x\0y", 3);
    default:
      return std::string(fixed[rng.below(fixed.size())]);
  }
}

std::uint64_t size_value(const format::BrivaneArchiveTOC& toc, std::uint64_t old, Rng& rng)
{
  // One time in five a size is borrowed from a random entry, which gives values that are plausible
  // but probably in the wrong place.
  if (!toc.files.empty() && rng.chance(20)) {
    return toc.files[rng.below(toc.files.size())].uncompressed_size;
  }
  return field_value(old, rng);
}

// Makes one edit to the decoded table. An empty table still allows an insertion or a change of the
// header or total; the other edits then set kind and change nothing.
void edit_toc(format::BrivaneArchiveTOC& toc, Rng& rng, std::string& kind)
{
  const std::size_t count = toc.files.size();
  // Points into toc.files, so it is no longer valid once an entry has been inserted or erased.
  format::FileMetadata* entry = count > 0 ? &toc.files[rng.below(count)] : nullptr;
  switch (rng.below(11)) {
    case 0:
    case 1:
      kind = "toc-path";
      if (entry != nullptr) {
        entry->relative_path = odd_path(toc, rng);
      }
      return;
    case 2:
      kind = "toc-is-dir";
      if (entry != nullptr) {
        entry->is_dir = !entry->is_dir;
      }
      return;
    case 3:
      kind = "toc-filter";
      if (entry != nullptr) {
        entry->filter_x86 = !entry->filter_x86;
      }
      return;
    case 4:
      kind = "toc-size";
      if (entry != nullptr) {
        entry->uncompressed_size = size_value(toc, entry->uncompressed_size, rng);
      }
      return;
    case 5:
      kind = "toc-duplicate";
      if (entry != nullptr) {
        // Copied before the insertion, which may move the entries and leave the pointer dangling.
        format::FileMetadata copy = *entry;
        if (rng.chance(50)) {
          copy.relative_path = upper_ascii(copy.relative_path);
        }
        toc.files.insert(toc.files.begin() + static_cast<std::ptrdiff_t>(rng.below(count + 1)),
                         copy);
      }
      return;
    case 6:
      kind = "toc-remove";
      if (entry != nullptr) {
        // The distance from the first element is the index of the entry to erase.
        toc.files.erase(toc.files.begin() + (entry - toc.files.data()));
      }
      return;
    case 7:
      kind = "toc-swap";
      if (count >= 2) {
        std::swap(*entry, toc.files[rng.below(count)]);
      }
      return;
    case 8: {
      kind = "toc-insert";
      format::FileMetadata added;
      added.relative_path = odd_path(toc, rng);
      added.is_dir = rng.chance(40);
      // A new directory gets neither the filter flag nor a size, so it is consistent in itself and
      // the odd path is what stands out.
      added.filter_x86 = !added.is_dir && rng.chance(40);
      added.uncompressed_size = added.is_dir ? 0 : rng.below(64);
      toc.files.insert(toc.files.begin() + static_cast<std::ptrdiff_t>(rng.below(count + 1)),
                       added);
      return;
    }
    case 9:
      kind = "toc-header";
      switch (rng.below(4)) {
        case 0:
          toc.version = static_cast<std::uint16_t>(rng.below(4));
          return;
        case 1:
          toc.is_solid = !toc.is_solid;
          return;
        case 2:
          // Numbers from 0 to 3 are cast without asking whether the enum has a name for them.
          toc.method = static_cast<format::CompressionMethod>(rng.below(4));
          return;
        default:
          if (rng.chance(50)) {
            toc.comment.reset();
          } else {
            toc.comment = std::string(rng.below(100000), 'c');
          }
          return;
      }
    default:
      kind = "toc-total";
      toc.total_uncompressed_bytes = field_value(toc.total_uncompressed_bytes, rng);
      return;
  }
}

// Makes the total and, when asked, the digests agree with the sizes and the
// content, so that the checks behind them are reached.
void refit_toc(format::BrivaneArchiveTOC& toc, const Bytes* content, bool digests)
{
  std::uint64_t sum = 0;
  for (const format::FileMetadata& entry : toc.files) {
    sum += entry.uncompressed_size; // wraps on overflow, as a fuzz input may
  }
  toc.total_uncompressed_bytes = sum;
  // Without decoded content there is nothing to hash, so the total is all that gets adjusted.
  if (!digests || content == nullptr) {
    return;
  }
  std::uint64_t offset = 0;
  for (format::FileMetadata& entry : toc.files) {
    // Directories take up no content, so the offset stays where it is and their digest is left as
    // it was.
    if (entry.is_dir) {
      continue;
    }
    // Compares with what is left instead of adding offset and size, which could wrap. With 100
    // bytes of content and an offset of 80, a size of 30 exceeds the 20 left, so this entry and
    // those after it keep their old digests.
    if (entry.uncompressed_size >
        content->size() - std::min<std::uint64_t>(offset, content->size())) {
      break;
    }
    // A copy, because the filter decodes in place and the caller may still compress the content as
    // it stands.
    Bytes piece(content->begin() + static_cast<std::ptrdiff_t>(offset),
                content->begin() + static_cast<std::ptrdiff_t>(offset + entry.uncompressed_size));
    // The content holds filtered bytes while the digest covers the decoded ones, so the filter has
    // to be undone before hashing.
    if (entry.filter_x86) {
      engine::x86_filter_decode(piece);
    }
    entry.blake3_hash = util::Blake3::hash(piece);
    offset += entry.uncompressed_size;
  }
}

// Returns false, with data and kind untouched, when a layer needed for the chosen edit cannot be
// decoded. Of six draws, two go to edits of table entries and one each to the other four kinds.
bool mutate_native(Bytes& data, const std::vector<Bytes>& pool, Rng& rng, std::string& kind)
{
  std::optional<NativeParts> parts = split_native(data);
  if (!parts) {
    return false;
  }
  switch (rng.below(6)) {
    case 0: {
      // Raw edits of the decoded table of contents, compressed again.
      std::string inner;
      mutate_bytes(parts->toc, pool, rng, inner);
      kind = "toc-bytes/" + inner;
      data = join_native(parts->v2, store_toc(parts->v2, parts->toc), parts->payload);
      return true;
    }
    case 1:
    case 2: {
      auto toc = format::decode_toc(parts->toc);
      if (!toc) {
        return false;
      }
      // May be nothing; the edits of the table go ahead all the same, but refit_toc can then
      // adjust no digests.
      const std::optional<Bytes> content = payload_content(parts->payload);
      const std::uint64_t edits = 1 + rng.below(3);
      for (std::uint64_t i = 0; i < edits; ++i) {
        // Each edit overwrites kind, so after several edits the label names the last one.
        edit_toc(*toc, rng, kind);
      }
      // In 20 % of cases the table stays inconsistent, in 16 % only the total is adjusted, and in
      // 64 % the digests are too, provided the content decoded.
      if (rng.chance(80)) {
        refit_toc(*toc, content ? &*content : nullptr, rng.chance(80));
      }
      data = join_native(parts->v2, store_toc(parts->v2, format::encode_toc(*toc)), parts->payload);
      return true;
    }
    case 3: {
      // Edits of the payload's content, compressed again; the digests are
      // sometimes made to match so that the files are written.
      std::optional<Bytes> content = payload_content(parts->payload);
      if (!content) {
        return false;
      }
      std::string inner;
      mutate_bytes(*content, pool, rng, inner);
      kind = "content/" + inner;
      Bytes toc_bytes = parts->toc;
      if (rng.chance(50)) {
        if (auto toc = format::decode_toc(parts->toc)) {
          // The sizes in the table are not changed here. If the edit shortened the content,
          // refit_toc stops at the first entry that no longer fits.
          refit_toc(*toc, &*content, true);
          toc_bytes = format::encode_toc(*toc);
        }
      }
      data =
        join_native(parts->v2, store_toc(parts->v2, toc_bytes), compress_payload(*content, rng));
      return true;
    }
    case 4: {
      std::string inner;
      mutate_bytes(parts->payload, pool, rng, inner);
      kind = "payload-bytes/" + inner;
      // The original metadata goes back unchanged, so the edited payload is the one thing that
      // differs.
      data = join_native(parts->v2, parts->stored_metadata, parts->payload);
      return true;
    }
    default:
      kind = "metadata-length";
      // Changes the length without moving any bytes, so the border between metadata and payload
      // shifts or falls outside the file.
      put_le(data, 4, 8, field_value(get_le(data, 4, 8), rng));
      return true;
  }
}

// --- ZIP archives ---------------------------------------------------------

std::vector<std::size_t> find_all(const Bytes& data, const char* signature)
{
  // Offsets come out in ascending order. A match is not proof of a record: the same four bytes can
  // occur inside stored file data.
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i + 4 <= data.size(); ++i) {
    if (std::memcmp(data.data() + i, signature, 4) == 0) {
      found.push_back(i);
    }
  }
  return found;
}

// Overwrites the front of the name at `at` (of `length` bytes) with `token`.
void rename_in_place(Bytes& data, std::size_t at, std::size_t length, std::string_view token)
{
  // Replaces bytes without inserting any, so the lengths and offsets stored elsewhere remain
  // right: "abcdef" with "../" becomes "../def". A name shorter than the token takes just its
  // front.
  for (std::size_t i = 0; i < length && i < token.size() && at + i < data.size(); ++i) {
    data[at + i] = static_cast<std::byte>(token[i]);
  }
}

// A field within a ZIP record, with its offset counted from the first byte of the signature.
struct FieldSpot
{
  std::size_t offset;
  std::size_t width;
};

// Changes one field or name and leaves the rest of the archive alone. Returns false, with data and
// kind untouched, when the archive has no record of the kind that was drawn.
bool mutate_zip(Bytes& data, Rng& rng, std::string& kind)
{
  const std::vector<std::size_t> central = find_all(data, "PK\x01\x02");
  const std::vector<std::size_t> local = find_all(data, "PK\x03\x04");
  const std::vector<std::size_t> ends = find_all(data, "PK\x05\x06");
  const std::vector<std::size_t> ends64 = find_all(data, "PK\x06\x06");
  if (!ends64.empty() && rng.chance(20)) {
    // The ZIP64 end record: entry counts, directory size and offset.
    static const std::array<FieldSpot, 5> fields{
      { { 4, 8 }, { 24, 8 }, { 32, 8 }, { 40, 8 }, { 48, 8 } }
    };
    kind = "zip64-end-field";
    // Takes the last match, since the end records follow the file data, where earlier matches may
    // be chance.
    const std::size_t record = ends64.back();
    const FieldSpot spot = fields[rng.below(fields.size())];
    put_le(data, record + spot.offset, spot.width,
           field_value(get_le(data, record + spot.offset, spot.width), rng));
    return true;
  }
  switch (rng.below(5)) {
    case 0:
    case 1: {
      // The same dangerous name in a central record and its local header.
      if (central.empty()) {
        return false;
      }
      static const std::array<std::string_view, 12> tokens{
        "../", "..\\",     "/",  "\\",   "C:",          std::string_view("\0", 1),
        "./",  "a/../../", "..", "a/..", "x\\..\\..\\", "//"
      };
      const std::string_view token = tokens[rng.below(tokens.size())];
      kind = "zip-name";
      const std::size_t record = central[rng.below(central.size())];
      // In a central record the name length is at 28, the offset of the local header at 42 and the
      // name itself at 46.
      const std::size_t name_length = get_le(data, record + 28, 2);
      rename_in_place(data, record + 46, name_length, token);
      const std::size_t local_at = get_le(data, record + 42, 4);
      // The offset comes from the archive and may point anywhere, so it is followed only if a
      // whole fixed header of 30 bytes fits there and starts with the right signature. Otherwise
      // just the central name changes.
      if (local_at + 30 <= data.size() &&
          std::memcmp(data.data() + local_at, "PK\x03\x04", 4) == 0) {
        rename_in_place(data, local_at + 30, get_le(data, local_at + 26, 2), token);
      }
      return true;
    }
    case 2: {
      if (central.empty()) {
        return false;
      }
      // Offsets of versions, flags, method, times, CRC, sizes, lengths, disk number, attributes
      // and the offset of the local header.
      static const std::array<FieldSpot, 14> fields{ { { 4, 2 },
                                                       { 8, 2 },
                                                       { 10, 2 },
                                                       { 16, 4 },
                                                       { 20, 4 },
                                                       { 24, 4 },
                                                       { 28, 2 },
                                                       { 30, 2 },
                                                       { 32, 2 },
                                                       { 34, 2 },
                                                       { 38, 4 },
                                                       { 42, 4 },
                                                       { 6, 2 },
                                                       { 12, 4 } } };
      kind = "zip-central-field";
      const std::size_t record = central[rng.below(central.size())];
      const FieldSpot spot = fields[rng.below(fields.size())];
      put_le(data, record + spot.offset, spot.width,
             field_value(get_le(data, record + spot.offset, spot.width), rng));
      return true;
    }
    case 3: {
      if (local.empty()) {
        return false;
      }
      // Flags, method, CRC, the two sizes and the two lengths of a local header. Editing them here
      // makes the header disagree with its central record.
      static const std::array<FieldSpot, 7> fields{
        { { 6, 2 }, { 8, 2 }, { 14, 4 }, { 18, 4 }, { 22, 4 }, { 26, 2 }, { 28, 2 } }
      };
      kind = "zip-local-field";
      const std::size_t record = local[rng.below(local.size())];
      const FieldSpot spot = fields[rng.below(fields.size())];
      put_le(data, record + spot.offset, spot.width,
             field_value(get_le(data, record + spot.offset, spot.width), rng));
      return true;
    }
    default: {
      if (ends.empty()) {
        return false;
      }
      // Disk numbers, entry counts, size and offset of the directory, and the length of the
      // comment.
      static const std::array<FieldSpot, 7> fields{
        { { 4, 2 }, { 6, 2 }, { 8, 2 }, { 10, 2 }, { 12, 4 }, { 16, 4 }, { 20, 2 } }
      };
      kind = "zip-end-field";
      const std::size_t record = ends.back();
      const FieldSpot spot = fields[rng.below(fields.size())];
      put_le(data, record + spot.offset, spot.width,
             field_value(get_le(data, record + spot.offset, spot.width), rng));
      return true;
    }
  }
}

} // namespace

Bytes mutate(const Bytes& input, const std::vector<Bytes>& pool, Rng& rng, std::string& kind)
{
  // The input may be a pool member that later mutants start from, so the edits go to a copy.
  Bytes data = input;
  bool done = false;
  // When the 70 % draw fails, the ZIP test is still tried; native data that happens to contain an
  // end record signature can therefore be edited as a ZIP.
  if (looks_native(data) && rng.chance(70)) {
    done = mutate_native(data, pool, rng, kind);
  } else if (looks_zip(data) && rng.chance(60)) {
    done = mutate_zip(data, rng, kind);
  }
  // Reached without an edit when no editor was chosen or the chosen one declined; either way kind
  // has not been set yet.
  if (!done) {
    mutate_bytes(data, pool, rng, kind);
  }
  // Now and then a second, plain edit on top.
  if (rng.chance(15)) {
    // A string of its own, because mutate_bytes overwrites what it is given. The label becomes,
    // for example, "toc-path+truncate".
    std::string second;
    mutate_bytes(data, pool, rng, second);
    kind += "+" + second;
  }
  return data;
}

} // namespace brv::fuzz
