#include <platform/os_error.hpp>
#include <platform/path.hpp>
#include <util/unicode.hpp>

#include <cerrno>

namespace brv::platform {

namespace {

ErrorCategory category_of(int code)
{
  switch (code) {
    case ENOENT:
      return ErrorCategory::NotFound;
    case EINVAL:
      return ErrorCategory::InvalidInput;
    default:
      return ErrorCategory::Other;
  }
}

} // namespace

Error os_error(int code)
{
  return os_error(std::error_code(code, std::system_category()));
}

Error os_error(const std::error_code& code)
{
  return Error{ category_of(code.value()),
                code.message() + " (os error " + std::to_string(code.value()) + ")" };
}

Error not_a_folder_error()
{
  return os_error(ENOTDIR);
}

Error os_error_on(const std::filesystem::path& path, const std::error_code& code)
{
  Error error = os_error(code);
  error.category = ErrorCategory::Other;
  error.message = "IO error for operation on " + path_text(path) + ": " + error.message;
  return error;
}

} // namespace brv::platform
