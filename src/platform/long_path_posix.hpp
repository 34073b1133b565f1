#pragma once

// Paths the system refuses in one call (PATH_MAX bytes and longer) are
// reached in pieces: each piece, cut at a separator, is opened relative to
// the folder the previous piece reached, and that folder is closed at once.
// A path of any length thus costs at most two descriptors and one open per
// 4 KiB; shorter paths take the single call as before. Only the POSIX
// implementation files include this header.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

namespace brv::platform::posix {

// Opens the folder holding all but the last piece of `path` (at least
// PATH_MAX bytes long) and sets `rest` to the path left relative to it.
// Returns the folder's descriptor, or -1 with errno set.
int open_leading_folders(const std::string& path, std::string& rest);

// Calls `op(folder, rest)` for an *at system call: `folder` is AT_FDCWD or a
// folder opened for the purpose, `rest` the path relative to it. Returns
// what `op` returns, or -1 with errno set when a leading piece fails.
template<class Op>
int at_path(const std::filesystem::path& path, Op op)
{
  const std::string& native = path.native();
  if (native.size() < PATH_MAX) {
    return op(AT_FDCWD, native.c_str());
  }
  std::string rest;
  const int folder = open_leading_folders(native, rest);
  if (folder < 0) {
    return -1;
  }
  const int result = op(folder, rest.c_str());
  const int saved = errno;
  ::close(folder);
  errno = saved;
  return result;
}

} // namespace brv::platform::posix
