#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brv::test {

// A fresh folder for one test, removed afterwards unless the test failed, in
// which case it is kept and its path printed.
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::filesystem::path& child) const
  {
    return m_path / child;
  }

  // Writes a file below the folder, creating parent folders.
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::string_view content) const;
  std::filesystem::path write(const std::filesystem::path& relative,
                              std::span<const std::byte> content) const;

private:
  std::filesystem::path m_path;
};

std::vector<std::byte> read_file(const std::filesystem::path& path);
std::vector<std::byte> bytes_of(std::string_view text);

} // namespace brv::test
