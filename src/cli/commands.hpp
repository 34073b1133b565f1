#pragma once

#include <cli/cli.hpp>
#include <util/error.hpp>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace brv::cli {

// The command handlers, one file each. A handler prints the command's own
// report lines; its error is printed by `run` with the command's failure text.
Status run_create(const Create& command);
Status run_extract(const Extract& command);
Status run_test(const Test& command);
Status run_list(const List& command);
Status run_benchmark(const Benchmark& command);

// The index of `Command` among the alternatives of Commands: the key that
// ties a command's table entry, its grammar and its handler together.
template<class Command>
inline constexpr std::size_t command_kind = []<std::size_t... I>(std::index_sequence<I...>)
{
  return ((std::is_same_v<Command, std::variant_alternative_t<I, Commands>> ? I : 0) + ...);
}
(std::make_index_sequence<std::variant_size_v<Commands>>());

struct CommandSpec
{
  std::string_view name;
  // Accepted in place of the name, never shown in help; an empty one is
  // none.
  std::array<std::string_view, 2> aliases;
  std::string_view description;
  // Put between "Error: " and the message when the command fails.
  std::string_view failure_text;
  Status (*handler)(const Commands& command);
  // command_kind of the alternative that the grammar makes and the handler
  // runs.
  std::size_t kind;
};

// Every command, in the order of the `Commands` alternatives, which is also
// the order of the help listing.
std::span<const CommandSpec> command_table();

// The command named `word` by its name or one of its aliases, matched
// exactly; nothing for any other word.
const CommandSpec* find_command(std::string_view word);

const CommandSpec& spec_of(const Commands& command);

} // namespace brv::cli
