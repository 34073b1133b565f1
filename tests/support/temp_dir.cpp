/*
 * Gives tests a private folder on disk and helpers that move bytes in and out of files. The
 * constructor creates the folder, both write overloads end in the byte one, and the destructor
 * decides from the test's result so far whether to delete it. Files are opened in binary mode, so
 * no line ends are translated.
 */
#include <support/temp_dir.hpp>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace brv::test {

TempDir::TempDir()
{
  std::string pattern = (std::filesystem::temp_directory_path() / "brv_test_XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  m_path = pattern;
}

TempDir::~TempDir()
{
  if (::testing::Test::HasFailure()) {
    std::cerr << "kept test folder " << m_path << "\n";
    return;
  }
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative,
                                     std::string_view content) const
{
  return write(relative, std::as_bytes(std::span(content.data(), content.size())));
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative,
                                     std::span<const std::byte> content) const
{
  const std::filesystem::path full = m_path / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
  return full;
}

std::vector<std::byte> read_file(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto span = std::as_bytes(std::span(chars));
  return { span.begin(), span.end() };
}

std::vector<std::byte> bytes_of(std::string_view text)
{
  const auto span = std::as_bytes(std::span(text.data(), text.size()));
  return { span.begin(), span.end() };
}

} // namespace brv::test
