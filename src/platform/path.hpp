#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brv::platform {

// The one crossing between text and paths. Everything above this layer holds
// names as UTF-8 text and turns them into paths only here, and back only
// here; a path's native form is never read as bytes elsewhere.

// The path named by UTF-8 `text`. On POSIX the bytes are the name as they
// are; on Windows the text becomes UTF-16 (invalid bytes become U+FFFD).
std::filesystem::path path_from_utf8(std::string_view text);

// The name of `path` as UTF-8, losslessly: path_from_utf8 gives the same path
// back. On POSIX the bytes as they are (which need not be valid UTF-8); on
// Windows the UTF-16 code units, where an unpaired surrogate keeps its own
// three-byte form.
std::string utf8_of(const std::filesystem::path& path);

// `path` as valid UTF-8 text for showing and storing: utf8_of with every
// invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The characters that separate path components here: "/" on POSIX, where a
// backslash is an ordinary name character; "/" and the backslash on Windows.
inline constexpr std::string_view PATH_SEPARATORS =
  std::filesystem::path::preferred_separator == '/' ? std::string_view("/")
                                                    : std::string_view("/\\");

// Whether file names follow the Windows rules here: no streams, device
// names, trailing dots or spaces, and none of the characters <>:"|?* or
// the control characters. Names from archives made elsewhere may break them.
inline constexpr bool WINDOWS_FILE_NAMES = std::filesystem::path::preferred_separator == '\\';

constexpr bool is_separator(char32_t c)
{
  return c == U'/' || (std::filesystem::path::preferred_separator == '\\' && c == U'\\');
}

// The last name of a path, found in its UTF-8 text (utf8_of). Trailing
// separators and "." components are passed over; a path without a name
// (empty, a root, ".", or one ending in "..") has none. The name has an
// extension when it holds a dot that is not its first character: the text
// after its last dot (empty for a name ending in a dot), so ".profile" has
// none and "..x" has "x".
struct FinalName
{
  std::string text;      // utf8_of(path)
  std::size_t begin = 0; // the name is text[begin, end)
  std::size_t end = 0;
  std::optional<std::size_t> dot; // the extension's dot, in text

  std::string_view name() const { return std::string_view(text).substr(begin, end - begin); }
  // The name without its extension.
  std::string_view stem() const
  {
    return std::string_view(text).substr(begin, dot.value_or(end) - begin);
  }
};

std::optional<FinalName> final_name(const std::filesystem::path& path);

// The extension of the last name of `path`, as UTF-8 text (see FinalName).
std::optional<std::string> final_extension(const std::filesystem::path& path);

// Whether the archive path `path` is "-", the name of standard input or
// output (by the command); a file of that name is reached as "./-".
inline bool names_standard_stream(const std::filesystem::path& path)
{
  return path.native().size() == 1 && path.native().front() == '-';
}

} // namespace brv::platform
