#pragma once

// The FileStatus of a struct stat. Only the POSIX implementation files
// include this header.

#include <platform/fs.hpp>

#include <sys/stat.h>

#include <cstdint>

namespace brv::platform::posix {

inline FileStatus from_stat(const struct stat& st)
{
  FileStatus result;
  if (S_ISREG(st.st_mode)) {
    result.type = FileType::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    result.type = FileType::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    result.type = FileType::Symlink;
  }
  result.size = static_cast<std::uint64_t>(st.st_size);
  result.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  result.links = static_cast<std::uint64_t>(st.st_nlink);
  result.identity =
    FileIdentity{ static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino) };
  return result;
}

} // namespace brv::platform::posix
