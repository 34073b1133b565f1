#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brv::cli {

struct Create
{
  std::filesystem::path archive;
  std::vector<std::filesystem::path> inputs;
  bool ultra = false;
  bool fast = false;
  bool lzma = false;
  bool low_memory = false;
  std::optional<std::string> creator;
  bool json_progress = false;
};

struct Extract
{
  std::filesystem::path archive;
  std::optional<std::filesystem::path> output;
  bool json_progress = false;
  // Archive paths of the files and folders to extract; empty for all.
  std::vector<std::string> entries;
};

struct Test
{
  std::filesystem::path archive;
  bool json_progress = false;
  // Archive paths of the files and folders to test; empty for all.
  std::vector<std::string> entries;
};

struct List
{
  bool json = false;
  std::filesystem::path archive;
};

struct Benchmark
{
  std::filesystem::path target;
};

using Commands = std::variant<Create, Extract, Test, List, Benchmark>;

// The parsed command line.
struct Cli
{
  Commands command;
};

} // namespace brv::cli
