#include <cli/commands.hpp>

#include <algorithm>
#include <variant>

namespace brv::cli {

namespace {

template<class Command, Status (*run_command)(const Command&)>
Status handle(const Commands& command)
{
  return run_command(std::get<Command>(command));
}

constexpr std::array<CommandSpec, 4> COMMANDS = { {
  { "create",
    { "a", "c" },
    "Create a new Brivane (.brv) archive",
    "Failed to create archive: ",
    &handle<Create, &run_create> },
  { "extract",
    { "x", "e" },
    "Extract an archive (.brv, .rar, .zip)",
    "Extraction failed: ",
    &handle<Extract, &run_extract> },
  { "list",
    { "l", "ls" },
    "List contents of a Brivane (.brv) archive",
    "Failed to read archive: ",
    &handle<List, &run_list> },
  { "benchmark",
    { "b", "bench" },
    "Run comparative benchmark of Brivane (.brv) against WinRAR (.rar) and ZIP (.zip)",
    "Benchmark failed: ",
    &handle<Benchmark, &run_benchmark> },
} };

static_assert(COMMANDS.size() == std::variant_size_v<Commands>);

} // namespace

std::span<const CommandSpec> command_table()
{
  return COMMANDS;
}

const CommandSpec* find_command(std::string_view word)
{
  const auto match = std::ranges::find_if(COMMANDS, [&](const CommandSpec& spec) {
    return spec.name == word || std::ranges::find(spec.aliases, word) != spec.aliases.end();
  });
  return match == COMMANDS.end() ? nullptr : &*match;
}

const CommandSpec& spec_of(const Commands& command)
{
  return COMMANDS.at(command.index());
}

} // namespace brv::cli
