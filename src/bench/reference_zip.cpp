// The reference ZIP of the benchmark, written through libzip.
//
// libzip collects entries first and reads their data only inside zip_close,
// one entry after another. Each file is therefore added as a callback source
// that holds just its path and size and opens the file when libzip starts
// reading it, closing it again at the end of that entry: memory grows by a
// small record per entry (libzip keeps one per entry anyway), at most one
// input file is open at a time, and contents stream through libzip's 8 KiB
// reads without ever being held whole. The archive itself goes to a file we
// create up front through a write source with an 8 KiB buffer, so that
// creation, read and write failures keep the file system's own text instead
// of libzip's paraphrase.
#include <bench/reference_zip.hpp>
#include <platform/file.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <util/io.hpp>
#include <util/unicode.hpp>
#include <util/zip_stat.hpp>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

namespace brv::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t OUTPUT_BUFFER_SIZE = 8192;
constexpr std::uint64_t LARGE_FILE_LIMIT = 0xFFFF'FFFFu;
// 1980-01-01 00:00:00, the earliest time a DOS date can hold.
constexpr zip_uint16_t DOS_DATE = 0x0021;
constexpr zip_uint16_t DOS_TIME = 0x0000;
constexpr zip_uint32_t FILE_MODE = 0100644;
constexpr zip_uint32_t DIR_MODE = 040755;

Error large_file_error()
{
  return Error{ ErrorCategory::InvalidInput, "Large file option has not been set" };
}

// The first failure of our own that made libzip give up, so that it is
// reported in its own words rather than as libzip's error code.
struct FailureSlot
{
  std::optional<Error> error;

  zip_int64_t record(Error failure, zip_error_t* zip_error, int zip_code)
  {
    if (!error) {
      error = std::move(failure);
    }
    zip_error_set(zip_error, zip_code, 0);
    return -1;
  }
};

// The archive file as a libzip write source. libzip only writes to it,
// seeking back to patch local headers, so the read side is refused.
class OutputSink
{
public:
  OutputSink(platform::File file, FailureSlot& failures)
    : m_file(std::move(file))
    , m_buffer(m_file, OUTPUT_BUFFER_SIZE)
    , m_failures(failures)
  {
  }
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
  {
    return static_cast<OutputSink*>(self)->handle(data, len, cmd);
  }

private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
  {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
          ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
          ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE,
          ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
          ZIP_SOURCE_REMOVE, -1);
      case ZIP_SOURCE_STAT:
        // A new archive: there is nothing to read back.
        zip_error_set(m_error.get(), ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_WRITE:
        return write(data, len);
      case ZIP_SOURCE_SEEK_WRITE:
        return seek(data, len);
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(m_position);
      case ZIP_SOURCE_COMMIT_WRITE:
        if (auto flushed = m_buffer.flush(); !flushed) {
          return m_failures.record(flushed.error(), m_error.get(), ZIP_ER_WRITE);
        }
        return 0;
      case ZIP_SOURCE_REMOVE:
        return write_empty_archive();
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(m_error.get(), data, len);
      default:
        zip_error_set(m_error.get(), ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t write(const void* data, zip_uint64_t len)
  {
    const auto bytes = std::span(static_cast<const std::byte*>(data), len);
    if (auto written = m_buffer.write_all(bytes); !written) {
      return m_failures.record(written.error(), m_error.get(), ZIP_ER_WRITE);
    }
    m_position += len;
    m_end = std::max(m_end, m_position);
    return static_cast<zip_int64_t>(len);
  }

  zip_int64_t seek(void* data, zip_uint64_t len)
  {
    const zip_int64_t target =
      zip_source_seek_compute_offset(m_position, m_end, data, len, m_error.get());
    if (target < 0) {
      return -1;
    }
    if (auto flushed = m_buffer.flush(); !flushed) {
      return m_failures.record(flushed.error(), m_error.get(), ZIP_ER_WRITE);
    }
    if (auto moved = m_file.seek(static_cast<std::uint64_t>(target)); !moved) {
      return m_failures.record(moved.error(), m_error.get(), ZIP_ER_SEEK);
    }
    m_position = static_cast<std::uint64_t>(target);
    return 0;
  }

  // libzip asks to remove an archive without entries; an end record alone
  // keeps the file a valid, empty ZIP instead.
  zip_int64_t write_empty_archive()
  {
    static constexpr std::byte end_record[22] = { std::byte{ 'P' }, std::byte{ 'K' },
                                                  std::byte{ 5 }, std::byte{ 6 } };
    if (write(end_record, sizeof end_record) < 0) {
      return -1;
    }
    if (auto flushed = m_buffer.flush(); !flushed) {
      return m_failures.record(flushed.error(), m_error.get(), ZIP_ER_WRITE);
    }
    return 0;
  }

  platform::File m_file;
  util::BufferedWriter m_buffer;
  FailureSlot& m_failures;
  util::ZipError m_error;
  std::uint64_t m_position = 0;
  std::uint64_t m_end = 0;
};

// One file's data, opened only while libzip reads it.
class InputFile
{
public:
  InputFile(fs::path path, std::uint64_t size, FailureSlot& failures)
    : m_path(std::move(path))
    , m_size(size)
    , m_failures(failures)
  {
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  static zip_int64_t callback(void* self, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
  {
    return static_cast<InputFile*>(self)->handle(data, len, cmd);
  }

private:
  zip_int64_t handle(void* data, zip_uint64_t len, zip_source_cmd_t cmd)
  {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
      case ZIP_SOURCE_OPEN: {
        auto opened = platform::File::open_read(m_path);
        if (!opened) {
          return m_failures.record(opened.error(), m_error.get(), ZIP_ER_OPEN);
        }
        m_file.emplace(std::move(*opened));
        m_delivered = 0;
        return 0;
      }
      case ZIP_SOURCE_READ:
        return read(data, len);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        m_file.reset();
        return 0;
      case ZIP_SOURCE_STAT:
        // The size decides whether libzip needs ZIP64; it was checked to fit.
        return util::reply_zip_stat(data, len, m_error.get(), m_size);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(m_error.get(), data, len);
      default:
        zip_error_set(m_error.get(), ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t read(void* data, zip_uint64_t len)
  {
    if (!m_file) {
      zip_error_set(m_error.get(), ZIP_ER_INTERNAL, 0);
      return -1;
    }
    auto got = m_file->read(std::span(static_cast<std::byte*>(data), len));
    if (!got) {
      return m_failures.record(got.error(), m_error.get(), ZIP_ER_READ);
    }
    m_delivered += *got;
    // A file that grew past the limit after it was measured.
    if (m_delivered > LARGE_FILE_LIMIT) {
      return m_failures.record(large_file_error(), m_error.get(), ZIP_ER_INVAL);
    }
    return static_cast<zip_int64_t>(*got);
  }

  fs::path m_path;
  std::uint64_t m_size;
  FailureSlot& m_failures;
  util::ZipError m_error;
  std::optional<platform::File> m_file;
  std::uint64_t m_delivered = 0;
};

// Everything libzip's sources point into; declared before the archive handle
// so that it outlives every use by libzip.
struct ZipJob
{
  FailureSlot failures;
  std::unique_ptr<OutputSink> output;
  std::vector<std::unique_ptr<InputFile>> inputs;
};

Error zip_failure(zip_t* zip, const FailureSlot& failures)
{
  if (failures.error) {
    return *failures.error;
  }
  return Error{ ErrorCategory::Other, zip_error_strerror(zip_get_error(zip)) };
}

Status apply_settings(zip_t* zip,
                      zip_int64_t index,
                      zip_int32_t method,
                      zip_uint32_t level,
                      zip_uint32_t mode,
                      const FailureSlot& failures)
{
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(zip, entry, method, level) < 0 ||
      zip_file_set_dostime(zip, entry, DOS_TIME, DOS_DATE, 0) < 0 ||
      zip_file_set_external_attributes(zip, entry, 0, ZIP_OPSYS_UNIX, mode << 16) < 0) {
    return std::unexpected(zip_failure(zip, failures));
  }
  return {};
}

Status add_file(zip_t* zip, ZipJob& job, const fs::path& path, const std::string& name)
{
  TRY_ASSIGN(const platform::FileStatus st, platform::status(path));
  if (st.size > LARGE_FILE_LIMIT) {
    return std::unexpected(large_file_error());
  }
  auto& input = job.inputs.emplace_back(std::make_unique<InputFile>(path, st.size, job.failures));
  zip_source_t* source = zip_source_function(zip, &InputFile::callback, input.get());
  if (source == nullptr) {
    return std::unexpected(zip_failure(zip, job.failures));
  }
  const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(zip_failure(zip, job.failures));
  }
  return apply_settings(zip, index, ZIP_CM_DEFLATE, 9, FILE_MODE, job.failures);
}

Status add_directory(zip_t* zip, const std::string& name, const FailureSlot& failures)
{
  const zip_int64_t index = zip_dir_add(zip, (name + "/").c_str(), ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    return std::unexpected(zip_failure(zip, failures));
  }
  return apply_settings(zip, index, ZIP_CM_STORE, 0, DIR_MODE, failures);
}

// Leading components of walked paths that the names leave out: all of the
// target's but its last, or all of them when the target has no parent.
std::size_t base_component_count(const fs::path& target)
{
  std::size_t count = 0;
  bool last_is_name = false;
  for (const fs::path& component : target) {
    if (component.empty()) {
      continue; // the empty element after a trailing separator
    }
    ++count;
    last_is_name = !component.has_root_directory();
  }
  return last_is_name ? count - 1 : count;
}

// The path below the base with "/" between components; a backslash, which
// ZIP readers take for a separator, is written as one.
std::string zip_entry_name(const fs::path& walked, std::size_t base_components)
{
  std::string name;
  std::size_t skipped = 0;
  for (const fs::path& component : walked) {
    if (component.empty()) {
      continue;
    }
    if (skipped < base_components) {
      ++skipped;
      continue;
    }
    if (!name.empty()) {
      name += '/';
    }
    name += platform::path_text(component);
  }
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

} // namespace

Status write_reference_zip(const fs::path& target, const fs::path& zip_path)
{
  ZipJob job;
  TRY_ASSIGN(platform::File file, platform::File::create(zip_path));
  job.output = std::make_unique<OutputSink>(std::move(file), job.failures);

  util::ZipError open_error;
  zip_source_t* sink =
    zip_source_function_create(&OutputSink::callback, job.output.get(), open_error.get());
  util::ZipHandle zip(sink == nullptr
                        ? nullptr
                        : zip_open_from_source(sink, ZIP_CREATE | ZIP_TRUNCATE, open_error.get()));
  if (!zip) {
    if (sink != nullptr) {
      zip_source_free(sink);
    }
    return std::unexpected(Error{ ErrorCategory::Other, open_error.text() });
  }

  const std::size_t base_components = base_component_count(target);
  TRY(platform::walk(target, platform::FollowRootLink::yes,
                     [&](const platform::WalkEntry& entry) -> Status {
                       const std::string name = zip_entry_name(entry.path, base_components);
                       const auto st = platform::status(entry.path);
                       if (st && st->type == platform::FileType::Regular) {
                         return add_file(zip.get(), job, entry.path, name);
                       }
                       if (name.empty()) {
                         return {}; // the target itself when it has no parent
                       }
                       return add_directory(zip.get(), name, job.failures);
                     }));

  if (zip_close(zip.get()) < 0) {
    return std::unexpected(zip_failure(zip.get(), job.failures));
  }
  zip.release();
  return {};
}

} // namespace brv::bench
