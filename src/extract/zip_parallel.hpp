#pragma once

#include <console/progress_sink.hpp>
#include <extract/containment.hpp>
#include <extract/file_mark.hpp>
#include <extract/zip_plan.hpp>
#include <extract/zip_source.hpp>
#include <platform/file.hpp>
#include <util/error.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

struct zip;

namespace brv::extract {

// Workers for `count` entries: one per usable processor up to a point past
// which the file system gains nothing, fewer for few entries.
std::size_t worker_count(std::size_t count);

// Extracts the planned entries below `place` with `workers` workers, the
// calling thread being one of them. `archive` (libzip's handle, reading
// through `source`) serves them one at a time; entries our own reader decodes
// are read from `file` beside each other. Returns the first failure in
// directory order. Every file created gets `mark`.
Status extract_entries(const platform::File& file,
                       std::uint64_t file_size,
                       zip* archive,
                       const ZipFileSource& source,
                       const std::vector<EntryPlan>& plans,
                       const std::vector<CentralEntry>& entries,
                       Destination& place,
                       console::ProgressSink& progress,
                       const FileMark& mark,
                       std::size_t workers);

} // namespace brv::extract
