#pragma once

#include <console/progress_bar.hpp>
#include <create/first_digests.hpp>
#include <create/input_entry.hpp>
#include <create/progress_clock.hpp>
#include <engine/engine.hpp>
#include <util/blake3.hpp>
#include <util/io.hpp>

#include <cstdint>
#include <memory>
#include <vector>

namespace brv::create {

// How far the stream reads ahead of the codec: `readers` threads open, read,
// hash and filter the next files into at most about `budget` bytes of
// buffers (the files the codec waits for may go a few MiB beyond it).
struct ReadAhead
{
  unsigned readers = 2;
  std::uint64_t budget = 8ull * 1024 * 1024;
};

// Reader threads and buffer budget for the engine's mode and the machine's
// logical processor count (0 when unknown).
ReadAhead read_ahead_for(bool low_memory, std::uint32_t processors);

// The uncompressed payload: the contents of all files in entry order, each
// filtered file passed through the x86 transform: those flagged
// `filter_x86`, and those flagged `x86_if_mz` whose content starts with
// "MZ" (the hashing pass decides the same from the same content, which the
// digests prove). One read never mixes two files; what is lent may hold
// several small ones.
//
// Files are read ahead on other threads, which also check every file
// against what the walk and the hashing pass saw: a path that leads to
// another file than the walk saw (see open_input) fails with "File changed
// while being archived: <path>", a file whose byte count differs from
// its collected size fails with "Src size is incorrect", one whose content
// no longer has the recorded digest with "File changed while being archived:
// <path>". Such an error, like an open or read error, is returned when the
// reads reach that file, after the bytes of the files before it; a file
// whose digest from the hashing pass is not known yet when it has been read
// is checked once it is, and its error is returned then, before any error
// of a later file, and at the latest at the end of the stream.
class SolidInputStream final : public engine::LendingReader
{
public:
  // `digests` holds one digest per entry (ignored for folders).
  SolidInputStream(std::vector<InputEntry> entries,
                   std::vector<util::Digest> digests,
                   console::ProgressBar* bar,
                   bool json_progress,
                   std::uint64_t total,
                   ProgressClock clock = system_progress_clock(),
                   ReadAhead read_ahead = {});
  // The same with digests that the hashing pass publishes while the stream
  // is read; `digests` outlives the stream.
  SolidInputStream(std::vector<InputEntry> entries,
                   FirstDigests& digests,
                   console::ProgressBar* bar,
                   bool json_progress,
                   std::uint64_t total,
                   ProgressClock clock = system_progress_clock(),
                   ReadAhead read_ahead = {});
  ~SolidInputStream() override;
  SolidInputStream(const SolidInputStream&) = delete;
  SolidInputStream& operator=(const SolidInputStream&) = delete;

  Result<std::size_t> read(std::span<std::byte> buffer) override;
  // The rest of the buffer a reader filled, without a copy: up to a block
  // of one large file, or the files of a run of small ones.
  Result<std::span<const std::byte>> lend() override;

  // The codec has taken in the first `bytes` bytes of the stream: advances
  // the bar and writes the "compress" lines, naming the entry that holds the
  // last of those bytes. Smaller values than before are ignored.
  void consumed(std::uint64_t bytes);

  // The entries, as given; they stay as they are for the stream's life.
  const std::vector<InputEntry>& entries() const;

private:
  void start(std::vector<InputEntry> entries,
             FirstDigests& digests,
             console::ProgressBar* bar,
             bool json_progress,
             std::uint64_t total,
             ProgressClock clock,
             ReadAhead read_ahead);

  struct State;
  class ReadItem;
  std::unique_ptr<State> m_state;
};

} // namespace brv::create
