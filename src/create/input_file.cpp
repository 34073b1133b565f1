// Between the walk and the reads, an input's path may come to name
// something else: a link to a file outside the inputs, a FIFO that would
// block the reader for ever, another file. The open itself neither follows
// a final link nor waits, and what it opened is then compared with what the
// walk saw, by kind and by identity (device and inode; on Windows volume and
// file id), so that a swap of the final name or of a folder above it shows.
#include <create/input_file.hpp>
#include <platform/path.hpp>

#include <string>

namespace brv::create {

Error input_changed(std::string_view relative_path)
{
  return Error{ ErrorCategory::Other,
                "File changed while being archived: " + std::string(relative_path) };
}

Result<std::optional<platform::File>> open_input(std::string_view source,
                                                 const platform::FileIdentity& walked)
{
  TRY_ASSIGN(std::optional<platform::File> file,
             platform::File::open_read_no_follow(platform::path_from_utf8(source)));
  if (!file) {
    return std::nullopt;
  }
  TRY_ASSIGN(const platform::FileStatus status, file->status());
  if (status.type != platform::FileType::Regular || status.identity != walked) {
    return std::nullopt;
  }
  return file;
}

} // namespace brv::create
