/*
 * Turns compressed input pulled from another reader into plain bytes. Each `read` refills the
 * input buffer only once it is used up, then runs the decoder until it yields bytes, fails or
 * reaches the end.
 */
#include <extract/zstd_reader.hpp>

#include <zstd.h>

namespace brv::extract {

ZstdStreamReader::ZstdStreamReader(util::Reader& inner, util::ZstdDCtx dctx)
  : m_inner(&inner)
  , m_dctx(std::move(dctx))
  , m_input(ZSTD_DStreamInSize())
{
}

Result<ZstdStreamReader> ZstdStreamReader::create(util::Reader& inner)
{
  util::ZstdDCtx dctx = util::make_zstd_dctx();
  const std::size_t rc = ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, WINDOW_LOG_MAX);
  if (ZSTD_isError(rc)) {
    return std::unexpected(util::zstd_error(rc));
  }
  return ZstdStreamReader(inner, std::move(dctx));
}

Result<std::size_t> ZstdStreamReader::read(std::span<std::byte> buffer)
{
  if (buffer.empty()) {
    return 0;
  }
  for (;;) {
    if (m_input_pos == m_input_end && !m_input_done) {
      TRY_ASSIGN(const std::size_t n, m_inner->read(m_input));
      m_input_pos = 0;
      m_input_end = n;
      m_input_done = n == 0;
    }
    const bool no_more_input = m_input_pos == m_input_end && m_input_done;
    if (no_more_input && m_frame_done) {
      return 0;
    }
    ZSTD_inBuffer in{ m_input.data(), m_input_end, m_input_pos };
    ZSTD_outBuffer out{ buffer.data(), buffer.size(), 0 };
    // Called even without new input, because the decoder may still hold output that an earlier,
    // smaller buffer could not take.
    const std::size_t rc = ZSTD_decompressStream(m_dctx.get(), &out, &in);
    if (ZSTD_isError(rc)) {
      return std::unexpected(util::zstd_error(rc));
    }
    // Saved before returning, so that unread input is decoded first in the next call.
    m_input_pos = in.pos;
    // Zero means the frame is complete and flushed; other values are only a size hint.
    m_frame_done = rc == 0;
    if (out.pos > 0) {
      return out.pos;
    }
    // With no input left, a decoder that produced nothing has nothing
    // more to give: the data stopped inside a frame.
    if (no_more_input) {
      return m_frame_done ? Result<std::size_t>(0) : std::unexpected(util::zstd_incomplete_frame());
    }
  }
}

} // namespace brv::extract
