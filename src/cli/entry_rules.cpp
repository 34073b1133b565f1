#include <cli/entry_rules.hpp>
#include <platform/path.hpp>
#include <util/unicode.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace brv::cli {

namespace {

// Where the last component of a path (as UTF-8 text) lies, as [begin, end).
struct Component
{
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::optional<Component> last_component(std::string_view path)
{
  std::size_t end = path.size();
  while (true) {
    while (end > 0 && platform::is_separator(path[end - 1])) {
      --end;
    }
    const std::size_t slash = path.find_last_of(platform::PATH_SEPARATORS, end == 0 ? 0 : end - 1);
    const std::size_t begin = (slash == std::string_view::npos || end == 0) ? 0 : slash + 1;
    const std::string_view name = path.substr(begin, end - begin);
    if (name == "." && begin > 0) {
      end = begin;
      continue;
    }
    if (name.empty() || name == "." || name == "..") {
      return std::nullopt;
    }
    return Component{ begin, end };
  }
}

// The position of the dot that starts the extension, if there is one.
std::optional<std::size_t> extension_dot(std::string_view name)
{
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  return dot;
}

} // namespace

format::CompressionMethod choose_method(const Create& command)
{
  using format::CompressionMethod;
  if (command.lzma) {
    return CompressionMethod::Lzma2Ultra;
  }
  if (command.ultra) {
    return CompressionMethod::ZstdUltra;
  }
  if (command.fast) {
    return CompressionMethod::ZstdFast;
  }
  return CompressionMethod::ZstdBalanced;
}

std::filesystem::path with_default_extension(const std::filesystem::path& archive)
{
  const std::string text = platform::utf8_of(archive);
  const auto component = last_component(text);
  if (!component) {
    return archive;
  }
  const std::string_view name =
    std::string_view(text).substr(component->begin, component->end - component->begin);
  if (extension_dot(name)) {
    return archive;
  }
  return platform::path_from_utf8(text.substr(0, component->end) + ".brv");
}

std::filesystem::path default_destination(const std::filesystem::path& archive)
{
  const std::string text = platform::utf8_of(archive);
  const auto component = last_component(text);
  if (!component) {
    return platform::path_from_utf8("./");
  }
  std::string_view stem =
    std::string_view(text).substr(component->begin, component->end - component->begin);
  if (const auto dot = extension_dot(stem)) {
    stem = stem.substr(0, *dot);
  }
  return platform::path_from_utf8("./" + util::utf8_lossy(stem));
}

CompressionRatio compression_ratio(std::uint64_t archive_size, std::uint64_t contents_size)
{
  const double ratio = contents_size > 0 ? static_cast<double>(archive_size) /
                                             static_cast<double>(contents_size) * 100.0
                                         : 100.0;
  return CompressionRatio{ ratio, 100.0 - ratio };
}

} // namespace brv::cli
