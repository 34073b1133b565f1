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
// output is not touched until collection, hashing and the metadata succeeded.
Result<format::BrivaneArchiveTOC> create_archive(const CreateRequest& request);

} // namespace brv::create
