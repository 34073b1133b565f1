#pragma once

#include <cstdint>
#include <memory>
#include <string>

// libzip's types, kept opaque here; only the .cpp files include <zip.h>.
struct zip;
struct zip_error;

namespace brv::util {

// The answer of a libzip source callback to ZIP_SOURCE_STAT: a source whose
// only known property is its size. Returns what the callback returns.
std::int64_t reply_zip_stat(void* data, std::uint64_t length, zip_error* error, std::uint64_t size);

// Owns one libzip error record for the calls that report through it.
class ZipError
{
public:
  ZipError();
  ~ZipError();
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;

  zip_error* get() { return m_error.get(); }
  // libzip's text for the recorded error.
  std::string text();

private:
  struct Deleter
  {
    void operator()(zip_error* error) const;
  };
  std::unique_ptr<zip_error, Deleter> m_error;
};

// Owns an open libzip archive; one given up on is discarded (nothing written).
struct ZipDiscard
{
  void operator()(zip* archive) const;
};
using ZipHandle = std::unique_ptr<zip, ZipDiscard>;

} // namespace brv::util
