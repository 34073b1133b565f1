#pragma once

#include <extract/zip_raw_names.hpp>
#include <extract/zip_source.hpp>
#include <util/error.hpp>
#include <util/zip_stat.hpp>

#include <cstdint>
#include <memory>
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

// One more libzip handle on `source`, which must outlive it.
Result<util::ZipHandle> open_with_libzip(ZipFileSource& source);

Result<ZipEntry> open_entry(zip* archive, std::uint64_t index, const ZipFileSource& source);

// A failure while decoding an entry's bytes, in its user-facing form.
Error read_error(zip_error* error, const ZipFileSource& source);

// What libzip would open without a password, which the directory tells
// without opening anything.
// With `wanted`, only of the entries it holds true for.
std::uint64_t directory_total(const OpenedZip& zip,
                              ZipFileSource& source,
                              const std::vector<bool>* wanted = nullptr);

} // namespace brv::extract
