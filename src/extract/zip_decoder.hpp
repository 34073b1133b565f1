#pragma once

#include <extract/zip_raw_names.hpp>
#include <extract/zip_source.hpp>
#include <platform/file.hpp>
#include <util/error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

struct zip;

namespace brv::extract {

// The decoded bytes of one open entry, delivered as libzip's `zip_fread`
// delivers them: as many as asked for, fewer only at the end or just before a
// failure, 0 at the end, and -1 for a failure (then and on every later read).
class EntryDecoder
{
public:
  virtual ~EntryDecoder() = default;
  virtual std::int64_t read(std::span<std::byte> buffer) = 0;
  // After a failed read: libzip's code for it, and the failure as a user sees it.
  virtual int error_code() = 0;
  virtual Error failure() = 0;
};

// An archive opened by libzip once, for every worker. The handle and its
// source serve one caller at a time, under `lock`; entries stored or
// compressed with Deflate and not encrypted are decoded without it, straight
// from `file`, which several threads may read at once.
struct SharedZip
{
  const platform::File& file;
  std::uint64_t file_size;
  zip* archive;
  const ZipFileSource& source;
  std::mutex lock;
};

// Whether entry `index` of `archive` is decoded by the project's own reader
// rather than libzip's: not encrypted, and stored, compressed with Deflate or
// of no compressed bytes at all.
bool decoded_without_libzip(zip* archive, std::uint64_t index);

// Opens entry `index` (`entry` in our reading of the directory) with the
// checks, and the errors, of libzip's opening; `own` says which reader
// decodes it (decoded_without_libzip). The decoder must not outlive `shared`.
Result<std::unique_ptr<EntryDecoder>> open_decoder(SharedZip& shared,
                                                   std::uint64_t index,
                                                   const CentralEntry& entry,
                                                   bool own);

} // namespace brv::extract
