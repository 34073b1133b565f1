// Chooses the extractor: the first bytes of the file decide, and only when
// they are not recognised (or cannot be read) does the name's extension.
#include <extract/dispatch.hpp>
#include <extract/native.hpp>
#include <extract/rar.hpp>
#include <extract/standard_input.hpp>
#include <extract/zip.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <util/unicode.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brv::extract {

namespace {

// The longest signature tested below is eight bytes ("Rar!" and four more). A longer one needs
// this raised too, or no file's head could ever match it.
constexpr std::size_t PROBE_SIZE = 8;

bool starts_with(std::span<const std::byte> bytes, std::string_view signature)
{
  // The length is compared first, so memcmp never reads past a short head: six bytes
  // "Rar!\x1A\x07" match neither RAR signature.
  return bytes.size() >= signature.size() &&
         std::memcmp(bytes.data(), signature.data(), signature.size()) == 0;
}

// Serves both files and standard input. Nothing, rather than Unsupported, is returned for unknown
// bytes, so that each caller decides what follows: a file goes on to its extension, standard input
// is refused.
std::optional<ArchiveKind> kind_of_head(std::span<const std::byte> head)
{
  if (head.size() < 4) {
    return std::nullopt;
  }
  using namespace std::string_view_literals;
  // Only a local file header at the very start counts. An empty ZIP starts with its end record
  // instead, so it is known by its extension alone.
  if (starts_with(head, "PK\x03\x04"sv)) {
    return ArchiveKind::Zip;
  }
  if (starts_with(head, "BRV1"sv) || starts_with(head, "BRV2"sv)) {
    return ArchiveKind::Native;
  }
  // The sv suffix keeps the closing \x00 in the length (seven and eight bytes). Converted from
  // plain literals, the views would stop before it and match shorter heads.
  if (starts_with(head, "Rar!\x1A\x07\x00"sv) || starts_with(head, "Rar!\x1A\x07\x01\x00"sv)) {
    return ArchiveKind::Rar;
  }
  return std::nullopt;
}

// A failure to open or read is not reported from here: it counts as "not recognised", and a
// missing "a.zip" still goes to the ZIP extractor by its name.
std::optional<ArchiveKind> kind_by_content(const std::filesystem::path& archive_path)
{
  Result<platform::File> file = platform::File::open_read(archive_path);
  if (!file) {
    return std::nullopt;
  }
  std::array<std::byte, PROBE_SIZE> buffer{};
  // One request only: a source that delivers less is judged on what arrived.
  const Result<std::size_t> got = file->read(buffer);
  // The extractors are given the path, not this handle, so nothing read here moves their starting
  // point.
  file->close();
  if (!got) {
    return std::nullopt;
  }
  // Only the bytes that arrived are judged, not the zeros behind them; an empty file gives an
  // empty head and so no kind.
  return kind_of_head(std::span(buffer).first(*got));
}

ArchiveKind kind_by_extension(const std::filesystem::path& archive_path)
{
  const std::optional<std::string> extension = platform::final_extension(archive_path);
  // The UTF-8 check stands before to_lower, which therefore only gets text that passed it.
  if (!extension || util::check_utf8(*extension)) {
    return ArchiveKind::Unsupported;
  }
  // Lowercased so that "A.ZIP" and "a.zip" are the same kind; the extension is compared without
  // its dot.
  const std::string lowered = util::to_lower(*extension);
  if (lowered == "brv") {
    return ArchiveKind::Native;
  }
  if (lowered == "zip") {
    return ArchiveKind::Zip;
  }
  if (lowered == "rar") {
    return ArchiveKind::Rar;
  }
  return ArchiveKind::Unsupported;
}

} // namespace

// Content outranks the name: a native archive renamed to "x.zip" is still Native. Unsupported
// results only when both steps fail.
ArchiveKind detect_archive_kind(const std::filesystem::path& archive_path)
{
  if (const std::optional<ArchiveKind> kind = kind_by_content(archive_path)) {
    return *kind;
  }
  return kind_by_extension(archive_path);
}

namespace {

std::unexpected<Error> unsupported(const std::filesystem::path& archive_path)
{
  return fail(ErrorCategory::InvalidInput,
              "Unsupported archive format: " + platform::path_text(archive_path));
}

std::unexpected<Error> rar_names_refused()
{
  return fail(ErrorCategory::InvalidInput,
              "Entries cannot be named for RAR archives: the RAR tool handles the whole archive");
}

// An archive on standard input, extracted below `destination` or, without
// one, tested. It is known by its first bytes alone, having no name; a
// native one is read as it arrives, the others from a copy.
Status from_standard_input(const std::optional<std::filesystem::path>& destination,
                           console::ProgressOptions progress,
                           std::span<const std::string> names)
{
  // The native path reads this same input from the archive's first byte, so looking at the head
  // must not use those bytes up.
  TRY_ASSIGN(StandardInput input, StandardInput::open());
  const std::optional<ArchiveKind> kind = kind_of_head(input.head());
  if (!kind) {
    return unsupported(platform::path_from_utf8("-"));
  }
  // Refused before the copy below, so that a long input is not spooled only to be turned down.
  if (*kind == ArchiveKind::Rar && !names.empty()) {
    return rar_names_refused();
  }
  if (*kind == ArchiveKind::Native) {
    return destination ? extract_native_stream(input, *destination, progress, names)
                       : test_native_stream(input, progress, names);
  }
  // Held in a local until the extractor has returned, since the extractor works on its path.
  TRY_ASSIGN(const SpooledArchive spooled, SpooledArchive::copy(input));
  if (*kind == ArchiveKind::Zip) {
    return destination ? extract_zip(spooled.path(), *destination, progress.json_progress,
                                     platform::system_zone_marks(), names)
                       : test_zip(spooled.path(), progress.json_progress, names);
  }
  // Only RAR is left here, and the check above has made sure that no names were given.
  return destination ? extract_rar(spooled.path(), *destination) : test_rar(spooled.path());
}

} // namespace

Status extract_archive(const std::filesystem::path& archive_path,
                       const std::filesystem::path& destination,
                       console::ProgressOptions progress,
                       std::span<const std::string> names)
{
  // A device (on Windows "con", "lpt1", "nul.txt", also as the default
  // destination of con.zip) can hold no files; opening it could wait on a
  // serial line, so it is refused before anything is opened.
  if (platform::typed_path(destination).device) {
    return fail(ErrorCategory::InvalidInput,
                "Destination is a device, not a folder: " + platform::path_text(destination));
  }
  // Tested before detect_archive_kind, which would try to open "-" as a file.
  if (platform::names_standard_stream(archive_path)) {
    return from_standard_input(destination, progress, names);
  }
  switch (detect_archive_kind(archive_path)) {
    case ArchiveKind::Native:
      return extract_native(archive_path, destination, progress, platform::system_zone_marks(),
                            names);
    case ArchiveKind::Zip:
      return extract_zip(archive_path, destination, progress.json_progress,
                         platform::system_zone_marks(), names);
    case ArchiveKind::Rar:
      if (!names.empty()) {
        return rar_names_refused();
      }
      return extract_rar(archive_path, destination);
    // Leaves the switch for the error below, which names the archive as it was given.
    case ArchiveKind::Unsupported:
      break;
  }
  return unsupported(archive_path);
}

Status test_archive(const std::filesystem::path& archive_path,
                    console::ProgressOptions progress,
                    std::span<const std::string> names)
{
  if (platform::names_standard_stream(archive_path)) {
    // The absent destination is what makes this a test rather than an extraction.
    return from_standard_input(std::nullopt, progress, names);
  }
  switch (detect_archive_kind(archive_path)) {
    case ArchiveKind::Native:
      return test_native(archive_path, progress, names);
    case ArchiveKind::Zip:
      return test_zip(archive_path, progress.json_progress, names);
    case ArchiveKind::Rar:
      if (!names.empty()) {
        return rar_names_refused();
      }
      return test_rar(archive_path);
    case ArchiveKind::Unsupported:
      break;
  }
  return unsupported(archive_path);
}

} // namespace brv::extract
