#pragma once

#include <console/progress_line.hpp>
#include <format/toc.hpp>
#include <util/error.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brv::create {

struct CreateRequest
{
  std::filesystem::path output;
  std::vector<std::filesystem::path> inputs;
  format::CompressionMethod method = format::CompressionMethod::ZstdBalanced;
  std::optional<std::string> comment;
  console::ProgressOptions progress;
};

struct CreatedArchive
{
  format::BrivaneArchiveTOC toc;
  std::uint64_t size = 0; // the archive's bytes
};

// Writes a complete native archive and returns its table of contents. The
// archive is written to a temporary file in the output's folder and takes
// the output's place only when complete; on failure the output is left as
// it was and the temporary file is removed.
//
// The output "-" is standard output, written front to back with the same
// bytes as a file would get (a pipe, or whatever the caller made it), and
// refused before any work when it is a terminal. A failure there leaves
// what was written so far.
Result<CreatedArchive> create_archive(const CreateRequest& request);

// Fails when standard output is a terminal, which takes no archive.
Status check_standard_output();

} // namespace brv::create
