#pragma once

#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace brv {

// The closed set of failure kinds. Only the message reaches the user; the
// category lets callers and tests tell failures apart.
enum class ErrorCategory
{
  NotFound,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Other,
};

struct Error
{
  ErrorCategory category = ErrorCategory::Other;
  std::string message;
};

template<class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(ErrorCategory category, std::string message)
{
  return std::unexpected(Error{ category, std::move(message) });
}

// The error for an exception caught at a boundary (program entry, a worker
// thread): "Out of memory" for std::bad_alloc, what() for other standard
// exceptions.
Error error_of(const std::exception_ptr& exception);

// Stops the program for a state that ordinary input cannot reach.
[[noreturn]] void internal_error(std::string_view what);

} // namespace brv

#define BRV_CONCAT_INNER(a, b) a##b
#define BRV_CONCAT(a, b) BRV_CONCAT_INNER(a, b)

// Returns the error of `expr_` from the enclosing function, if it has one.
#define TRY(expr_)                                                                                 \
  do {                                                                                             \
    auto&& brv_try_result_ = (expr_);                                                              \
    if (!brv_try_result_) {                                                                        \
      return std::unexpected(std::move(brv_try_result_).error());                                  \
    }                                                                                              \
  } while (false)

// Evaluates `expr_`; on success assigns its value to `var_` (which may be a
// declaration such as `auto x`), otherwise returns its error.
#define TRY_ASSIGN(var_, expr_)                                                                    \
  auto&& BRV_CONCAT(brv_try_, __LINE__) = (expr_);                                                 \
  if (!BRV_CONCAT(brv_try_, __LINE__)) {                                                           \
    return std::unexpected(std::move(BRV_CONCAT(brv_try_, __LINE__)).error());                     \
  }                                                                                                \
  var_ = std::move(*BRV_CONCAT(brv_try_, __LINE__))
