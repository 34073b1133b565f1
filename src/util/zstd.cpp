/*
 * Wraps zstd's error codes and contexts in the program's own error type and owning pointers. The
 * make functions check for null once, so their callers receive a usable context.
 */
#include <util/zstd.hpp>

#include <zstd.h>

namespace brv::util {

Error zstd_error(std::size_t code)
{
  return Error{ ErrorCategory::Other, ZSTD_getErrorName(code) };
}

Error zstd_incomplete_frame()
{
  return Error{ ErrorCategory::UnexpectedEof, "incomplete frame" };
}

void ZstdCCtxDeleter::operator()(ZSTD_CCtx_s* ctx) const
{
  ZSTD_freeCCtx(ctx);
}

void ZstdDCtxDeleter::operator()(ZSTD_DCtx_s* ctx) const
{
  ZSTD_freeDCtx(ctx);
}

ZstdCCtx make_zstd_cctx()
{
  // Owned at once, so each path out of here frees it.
  ZstdCCtx ctx(ZSTD_createCCtx());
  if (!ctx) {
    internal_error("zstd returned null pointer when creating new context");
  }
  return ctx;
}

ZstdDCtx make_zstd_dctx()
{
  ZstdDCtx ctx(ZSTD_createDCtx());
  if (!ctx) {
    internal_error("zstd returned null pointer when creating new context");
  }
  return ctx;
}

} // namespace brv::util
