#include <platform/long_path_posix.hpp>

#include <string_view>

namespace brv::platform::posix {

int open_leading_folders(const std::string& path, std::string& rest)
{
  std::string_view left = path;
  int folder = AT_FDCWD;
  while (left.size() >= PATH_MAX) {
    // The longest piece that ends at a separator and still fits.
    const std::size_t cut = left.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos) {
      if (folder != AT_FDCWD) {
        ::close(folder);
      }
      errno = ENAMETOOLONG; // one name longer than any path the system takes
      return -1;
    }
    const std::string piece(cut == 0 ? std::string_view("/") : left.substr(0, cut));
    int next = -1;
    do {
      next = ::openat(folder, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (next < 0 && errno == EINTR);
    const int saved = errno;
    if (folder != AT_FDCWD) {
      ::close(folder);
    }
    if (next < 0) {
      errno = saved;
      return -1;
    }
    folder = next;
    left.remove_prefix(cut + 1);
    while (!left.empty() && left.front() == '/') {
      left.remove_prefix(1);
    }
  }
  rest.assign(left.empty() ? std::string_view(".") : left);
  return folder;
}

} // namespace brv::platform::posix
