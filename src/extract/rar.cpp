// RAR archives are not decoded here: an installed RAR command-line tool does
// the work and its exit code is the only judgement.
#include <extract/rar.hpp>
#include <platform/fs.hpp>
#include <platform/path.hpp>
#include <platform/process.hpp>
#include <platform/rar_tools.hpp>

namespace brv::extract {

namespace {

bool passes(const platform::RarTool& tool)
{
  if (tool.test == platform::RarToolTest::Exists) {
    return platform::exists(platform::path_from_utf8(tool.program));
  }
  // Starting the process is the test; what the help run returns is not.
  return platform::run_process(tool.program, { "-?" }, platform::ChildStdio::Discard).has_value();
}

} // namespace

std::optional<std::string> find_rar_tool()
{
  for (const platform::RarTool& tool : platform::rar_extract_tools()) {
    if (passes(tool)) {
      return tool.program;
    }
  }
  return std::nullopt;
}

std::vector<std::string> rar_extract_arguments(const std::filesystem::path& archive,
                                               const std::filesystem::path& destination)
{
  // The trailing "/" tells the tool that the last argument is the folder to
  // extract into; it is added even when the destination ends in one.
  return { "x", "-y", platform::utf8_of(archive), platform::utf8_of(destination) + "/" };
}

std::vector<std::string> rar_test_arguments(const std::filesystem::path& archive)
{
  return { "t", "-y", platform::utf8_of(archive) };
}

namespace {

Result<std::string> required_tool()
{
  std::optional<std::string> tool = find_rar_tool();
  if (!tool) {
    return fail(ErrorCategory::NotFound,
                "UnRAR engine not found. To extract .rar files, ensure WinRAR/UnRAR is installed.");
  }
  return *std::move(tool);
}

Status run_tool(const std::string& tool, const std::vector<std::string>& arguments)
{
  TRY_ASSIGN(const int code, platform::run_process(tool, arguments, platform::ChildStdio::Inherit));
  if (code != 0) {
    return fail(ErrorCategory::Other, "UnRAR failed with exit code: " + std::to_string(code));
  }
  return {};
}

} // namespace

Status extract_rar(const std::filesystem::path& archive, const std::filesystem::path& destination)
{
  TRY_ASSIGN(const std::string tool, required_tool());
  TRY(platform::create_directories(destination));
  return run_tool(tool, rar_extract_arguments(archive, destination));
}

Status test_rar(const std::filesystem::path& archive)
{
  TRY_ASSIGN(const std::string tool, required_tool());
  return run_tool(tool, rar_test_arguments(archive));
}

} // namespace brv::extract
