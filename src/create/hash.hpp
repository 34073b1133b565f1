#pragma once

#include <create/first_digests.hpp>
#include <create/input_entry.hpp>
#include <create/progress_clock.hpp>
#include <format/toc.hpp>
#include <platform/file_identity.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace brv::create {

// Hashes files on a pool of threads as they are handed to it, in the order
// they come: `create` hands over each file as the walk finds it, so that
// hashing overlaps collection. Results wait until hash_entries takes them,
// in archive order.
class HashPool
{
public:
  // `threads` hash files at once (0: as many as hash_threads_for gives for
  // this machine). Threads the system refuses leave the work to the others,
  // or to the caller of `take` when none started.
  explicit HashPool(unsigned threads = 0);
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;
  // Stops hashing at the next chunk and waits for the threads.
  ~HashPool();

  // Queues the file at `source`, which the walk saw as the file `walked`
  // (see open_input), and returns its ticket for `take`.
  std::size_t add(std::string_view source, const platform::FileIdentity& walked);

  struct Outcome
  {
    Result<util::Digest> digest;
    bool starts_with_mz = false;
    // The path led to something else than the file the walk saw; the
    // digest holds nothing then.
    bool changed = false;
  };
  // Waits for the file of `ticket` (each taken once), calling `chunk` with
  // the size of each chunk as it is hashed, in the order of the file.
  Outcome take(std::size_t ticket, const std::function<void(std::size_t)>& chunk);

private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Builds the table-of-contents records, in order, from the digests of
// `pool`, which holds every file of `entries` under its `hash_ticket`.
// With `json_progress`, writes "hash" progress lines (at most one per 60 ms,
// plus the one that reaches `total`). Entries marked `x86_if_mz` get their
// `filter_x86` set when the file starts with "MZ". The first file in list
// order that cannot be read, or that is no longer the file the walk saw
// ("File changed while being archived: <path>"), gives the error.
Result<std::vector<format::FileMetadata>> hash_entries(std::vector<InputEntry>& entries,
                                                       HashPool& pool,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock);

// The same without changing `entries`, for a thread that takes the digests
// while another reads the entries: the records carry the filter flags, and
// with `digests` each digest goes there as it is taken, in entry order
// (folders too); a failed pass abandons it.
Result<std::vector<format::FileMetadata>> hash_records(const std::vector<InputEntry>& entries,
                                                       HashPool& pool,
                                                       std::uint64_t total,
                                                       bool json_progress,
                                                       const ProgressClock& clock,
                                                       FirstDigests* digests = nullptr);

// The same, reading every file of `entries` once on a pool of its own.
Result<std::vector<format::FileMetadata>> hash_entries(
  std::vector<InputEntry>& entries,
  std::uint64_t total,
  bool json_progress,
  const ProgressClock& clock = system_progress_clock(),
  unsigned threads = 0);

// Hashing threads for a logical processor count (0 when unknown).
unsigned hash_threads_for(std::uint32_t processors);

} // namespace brv::create
