#pragma once

#include <platform/file.hpp>
#include <util/io.hpp>

#include <memory>

namespace brv::create {

// Writes a file on a thread of its own, so that the thread producing the
// bytes (the one feeding the codec) never waits for the file system. Bytes
// are collected into `buffers` buffers of `buffer_size` bytes; a full one
// goes to the writer thread, which writes it straight to the device when
// the file takes direct writes (see File::begin_direct_writes), else into
// the file cache, asking the system to start putting it on the device, so
// that a sync at the end has little left to wait for either way. A failed write is reported by the
// next `write_all` or by `flush`. When the system refuses the thread, the writes happen on the
// caller's thread instead.
class BackgroundWriter final : public util::Writer
{
public:
  BackgroundWriter(platform::File& file, std::size_t buffer_size, std::size_t buffers);
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;
  // Waits for the writer thread; bytes not flushed may or may not have
  // reached the file.
  ~BackgroundWriter() override;

  Status write_all(std::span<const std::byte> data) override;
  // Returns once every byte written so far is in the file, or with the first
  // error any write met.
  Status flush() override;

private:
  struct State;
  std::unique_ptr<State> m_state;
};

} // namespace brv::create
