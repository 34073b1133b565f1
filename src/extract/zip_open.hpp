#pragma once

#include <extract/zip_decoder.hpp>
#include <extract/zip_raw_names.hpp>
#include <extract/zip_source.hpp>
#include <util/error.hpp>
#include <util/zip_stat.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// libzip's types, kept opaque here; only the .cpp files include <zip.h>.
struct zip;
struct zip_error;
struct zip_file;

namespace brv::extract {

struct ZipEntryCloser
{
  void operator()(zip_file* entry) const;
};
using ZipEntry = std::unique_ptr<zip_file, ZipEntryCloser>;

// An archive opened by libzip together with our reading of its directory.
struct OpenedZip
{
  util::ZipHandle archive;
  std::vector<CentralEntry> entries;
};

// Opens the archive behind `source` with libzip and reads its central
// directory ourselves; the two must agree entry by entry.
Result<OpenedZip> open_zip(ZipFileSource& source);

Result<ZipEntry> open_entry(zip* archive, std::uint64_t index, const ZipFileSource& source);

// A failure to open an entry, and one while decoding its bytes, in their
// user-facing forms; `io` is the system's failure behind a read, when there
// is one (a source's own, `io_error()`).
Error open_error(zip_error* error, const std::optional<Error>& io);
Error read_error(zip_error* error, const std::optional<Error>& io);

// The decoded bytes of one open entry, held to the size the central
// directory declares for it (libzip itself compares only the CRC-32): data
// that goes on past that size, or ends before it, fails with an error that
// names the entry as soon as it shows, so that no more than the declared
// size is ever delivered.
class EntryReader
{
public:
  // `name` (as shown) must outlive the reader.
  EntryReader(std::unique_ptr<EntryDecoder> decoder, std::uint64_t declared, std::string_view name);

  // Up to `buffer.size()` bytes; 0 at the end of the entry.
  Result<std::size_t> read(std::span<std::byte> buffer);

private:
  std::unique_ptr<EntryDecoder> m_decoder;
  std::uint64_t m_declared;
  std::uint64_t m_delivered = 0;
  std::string_view m_name;
};

// What libzip would open without a password, which the directory tells
// without opening anything.
// With `wanted`, only of the entries it holds true for.
std::uint64_t directory_total(const OpenedZip& zip,
                              ZipFileSource& source,
                              const std::vector<bool>* wanted = nullptr);

} // namespace brv::extract
