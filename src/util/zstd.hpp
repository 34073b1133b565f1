#pragma once

#include <util/error.hpp>

#include <cstddef>
#include <memory>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace brv::util {

// The library's error name for a failed zstd call, e.g. "Src size is
// incorrect" (category other).
Error zstd_error(std::size_t code);

// The text readers give when the data ends inside a frame (category
// unexpected end of data).
Error zstd_incomplete_frame();

struct ZstdCCtxDeleter
{
  void operator()(ZSTD_CCtx_s* ctx) const;
};
struct ZstdDCtxDeleter
{
  void operator()(ZSTD_DCtx_s* ctx) const;
};
using ZstdCCtx = std::unique_ptr<ZSTD_CCtx_s, ZstdCCtxDeleter>;
using ZstdDCtx = std::unique_ptr<ZSTD_DCtx_s, ZstdDCtxDeleter>;

// New contexts; a failed allocation stops the program with an internal error.
ZstdCCtx make_zstd_cctx();
ZstdDCtx make_zstd_dctx();

} // namespace brv::util
