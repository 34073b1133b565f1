#include <util/zip_stat.hpp>

namespace brv::util {

zip_int64_t reply_zip_stat(void* data, zip_uint64_t length, zip_error_t* error, std::uint64_t size)
{
  auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, error);
  if (st == nullptr) {
    return -1;
  }
  zip_stat_init(st);
  st->size = size;
  st->valid |= ZIP_STAT_SIZE;
  return sizeof(zip_stat_t);
}

} // namespace brv::util
