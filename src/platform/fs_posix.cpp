#include <platform/fs.hpp>
#include <platform/os_error.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace brv::platform {

namespace {

FileStatus from_stat(const struct stat& st)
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
  return result;
}

} // namespace

Result<FileStatus> status(const std::filesystem::path& path)
{
  struct stat st
  {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::unexpected(os_error(errno));
  }
  return from_stat(st);
}

Result<FileStatus> symlink_status(const std::filesystem::path& path)
{
  struct stat st
  {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(os_error(errno));
  }
  return from_stat(st);
}

Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent,
                                                      const std::string& prefix)
{
  std::string pattern = (parent / (prefix + "XXXXXX")).native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(os_error(errno));
  }
  return std::filesystem::path(pattern);
}

Status replace_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(os_error(errno));
  }
  return {};
}

} // namespace brv::platform
