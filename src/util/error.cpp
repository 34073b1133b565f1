/*
 * Turns caught exceptions into Error values and ends the process on internal errors.
 */
#include <util/error.hpp>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace brv {

Error error_of(const std::exception_ptr& exception)
{
  try {
    // Rethrowing recovers the type; the pointer must not be null.
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return Error{ ErrorCategory::Other, "Out of memory" };
  } catch (const std::exception& e) {
    return Error{ ErrorCategory::Other, e.what() };
  } catch (...) {
    return Error{ ErrorCategory::Other, "Unknown failure" };
  }
}

void internal_error(std::string_view what)
{
  // The view may lack a terminating zero, so its length bounds the print.
  std::fprintf(stderr, "internal error: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

} // namespace brv
