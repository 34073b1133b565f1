/*
 * Answers size queries for libzip sources and ties libzip's error records and archives to C++
 * owners that release them.
 */
#include <util/zip_stat.hpp>

#include <zip.h>

namespace brv::util {

std::int64_t reply_zip_stat(void* data, std::uint64_t length, zip_error* error, std::uint64_t size)
{
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, error);
  if (st == nullptr) {
    return -1;
  }
  // Clears the valid flags, so that the size is the one field reported as known.
  zip_stat_init(st);
  st->size = size;
  st->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

ZipError::ZipError()
  : m_error(new zip_error_t)
{
  zip_error_init(m_error.get());
}

ZipError::~ZipError() = default;

void ZipError::Deleter::operator()(zip_error* error) const
{
  // Frees what the record holds, which delete alone would leave behind.
  zip_error_fini(error);
  delete error;
}

std::string ZipError::text()
{
  return zip_error_strerror(m_error.get());
}

void ZipDiscard::operator()(zip* archive) const
{
  zip_discard(archive);
}

} // namespace brv::util
