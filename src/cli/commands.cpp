/*
 * Keeps one constant table that ties a command's words and help text to the function that runs it.
 * A word from the command line is looked up by find_command, a parsed Commands value by spec_of;
 * the entry's handler then unpacks that value and calls the run function. Table order must follow
 * the alternatives of Commands, since the variant's index serves as the position, and the build
 * checks this.
 */
#include <cli/commands.hpp>

#include <algorithm>
#include <variant>

namespace brv::cli {

namespace {

// Gives every run function the one signature a table entry can store. std::get throws
// std::bad_variant_access for another alternative, so call a handler only with a value whose index
// equals the entry's kind.
template<class Command, Status (*run_command)(const Command&)>
Status handle(const Commands& command)
{
  return run_command(std::get<Command>(command));
}

// The handler and the kind come from one type, so they cannot disagree.
template<class Command, Status (*run_command)(const Command&)>
constexpr CommandSpec spec(std::string_view name,
                           std::array<std::string_view, 2> aliases,
                           std::string_view description,
                           std::string_view failure_text)
{
  return {
    name, aliases, description, failure_text, &handle<Command, run_command>, command_kind<Command>
  };
}

constexpr std::array<CommandSpec, 5> COMMANDS = {
  spec<Create, &run_create>("create",
                            { "a", "c" },
                            "Create a new Brivane (.brv) archive",
                            "Failed to create archive: "),
  spec<Extract, &run_extract>("extract",
                              { "x", "e" },
                              "Extract an archive (.brv, .rar, .zip)",
                              "Extraction failed: "),
  spec<Test, &run_test>("test",
                        { "t", "" },
                        "Test an archive (.brv, .rar, .zip) without writing anything",
                        "Test failed: "),
  spec<List, &run_list>("list",
                        { "l", "ls" },
                        "List contents of a Brivane (.brv) archive",
                        "Failed to read archive: "),
  spec<Benchmark, &run_benchmark>(
    "benchmark",
    { "b", "bench" },
    "Run comparative benchmark of Brivane (.brv) against WinRAR (.rar) and ZIP (.zip)",
    "Benchmark failed: "),
};

static_assert(COMMANDS.size() == std::variant_size_v<Commands>);
// spec_of looks entries up by the alternative's index.
static_assert([] {
  for (std::size_t i = 0; i < COMMANDS.size(); ++i) {
    // With the rows of test and list swapped, COMMANDS[2].kind would be 3 and the build would
    // stop.
    if (COMMANDS[i].kind != i) {
      return false;
    }
  }
  return true;
}());

} // namespace

std::span<const CommandSpec> command_table()
{
  return COMMANDS;
}

const CommandSpec* find_command(std::string_view word)
{
  const auto match = std::ranges::find_if(COMMANDS, [&](const CommandSpec& spec) {
    // An empty alias is a free place, never a word to match.
    return spec.name == word ||
           (!word.empty() && std::ranges::find(spec.aliases, word) != spec.aliases.end());
  });
  // The pointer stays valid for the whole run, because the table has static storage.
  return match == COMMANDS.end() ? nullptr : &*match;
}

const CommandSpec& spec_of(const Commands& command)
{
  return COMMANDS.at(command.index());
}

} // namespace brv::cli
