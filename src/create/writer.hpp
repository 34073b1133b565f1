#pragma once

#include <console/progress_line.hpp>
#include <format/toc.hpp>
#include <util/error.hpp>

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

// Writes a complete native archive and returns its table of contents. The
// archive is written to a temporary file in the output's folder and takes
// the output's place only when complete; on failure the output is left as
// it was and the temporary file is removed.
Result<format::BrivaneArchiveTOC> create_archive(const CreateRequest& request);

} // namespace brv::create
