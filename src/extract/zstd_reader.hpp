#pragma once

#include <util/io.hpp>
#include <util/zstd.hpp>

#include <cstddef>
#include <vector>

namespace brv::extract {

// Decompresses the zstd frames that `inner` delivers, one after another,
// as a plain byte stream. The end of the data (a read of 0) is reported only
// when the input ends exactly where a frame ends; input that stops inside a
// frame, or holds no frame at all, fails with "incomplete frame". Frames
// with a content checksum are verified by the library.
class ZstdStreamReader final : public util::Reader
{
public:
  // Windows up to 2^30 (1 GiB) are accepted.
  static constexpr int WINDOW_LOG_MAX = 30;

  static Result<ZstdStreamReader> create(util::Reader& inner);

  Result<std::size_t> read(std::span<std::byte> buffer) override;

private:
  ZstdStreamReader(util::Reader& inner, util::ZstdDCtx dctx);

  util::Reader* m_inner;
  util::ZstdDCtx m_dctx;
  std::vector<std::byte> m_input;
  std::size_t m_input_pos = 0;
  std::size_t m_input_end = 0;
  bool m_input_done = false;
  // Whether the decoder stands at the end of a frame with all of it
  // delivered. Before the first frame it does not: an empty input is not a
  // stream of frames.
  bool m_frame_done = false;
};

} // namespace brv::extract
