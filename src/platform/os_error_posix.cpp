/*
 * Turns errno values into Error objects by way of the error_code overload, which joins a category,
 * the system's text and the number.
 */
#include <platform/os_error.hpp>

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

bool is_access_denied(const Error& error)
{
  // The whole message is compared, number included, so an error that os_error_on has prefixed no
  // longer matches.
  return error.message == os_error(EACCES).message || error.message == os_error(EPERM).message;
}

Error not_a_folder_error()
{
  return os_error(ENOTDIR);
}

Error is_a_folder_error()
{
  return os_error(EISDIR);
}

} // namespace brv::platform
