// The command line, defined with CLI11.
//
// The program level and every command are separate CLI11 apps: the first word
// picks the command through the command table (so aliases never reach a help
// text), and the command's own app parses the rest. A command parsed as a
// CLI11 subcommand would hand everything after "--" back to the program level
// once its positionals are satisfied, which breaks `create a.brv x -- -f`;
// a root app keeps "--" working. CLI11 reports through exceptions, which are
// caught here and turned into a ParserExit.
#include <CLI/CLI.hpp>
#include <cli/commands.hpp>
#include <cli/grammar.hpp>
#include <platform/path.hpp>
#include <util/text.hpp>
#include <util/unicode.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace brv::cli {

namespace {

// The project's version, given by the build (CMake's project version).
constexpr std::string_view PROGRAM_VERSION = BRV_VERSION;

std::string description()
{
  return "Brivvane " + std::string(PROGRAM_VERSION) + " - Compactador de arquivos .brv";
}
constexpr std::string_view HELP_COMMAND = "help";
constexpr std::string_view HELP_DESCRIPTION =
  "Print this message or the help of the given subcommand";
// Wide enough for "-f,--fast Excludes: --ultra --lzma".
constexpr std::size_t HELP_COLUMN = 38;
constexpr std::string_view JSON_PROGRESS_HELP =
  "Emit machine-readable JSON progress updates on stdout";

// The lines on "-" as the archive, after each command's options.
constexpr std::string_view CREATE_STREAM_HELP =
  "ARCHIVE \"-\" writes the archive to standard output, and the reports and progress lines to "
  "standard error.";
constexpr std::string_view READ_STREAM_HELP =
  "ARCHIVE \"-\" reads the archive from standard input.";
constexpr std::string_view EXTRACT_STREAM_HELP =
  "ARCHIVE \"-\" reads the archive from standard input, into the current directory unless -o "
  "says otherwise.";

// Where CLI11 stores what it parsed for one command. Paths arrive as the
// argument bytes and become paths unchanged.
struct Values
{
  std::string archive;
  std::vector<std::string> inputs;
  std::vector<std::string> entries;
  std::string creator;
  std::string output;
  std::string target;
  CLI::Option* ultra = nullptr;
  CLI::Option* fast = nullptr;
  CLI::Option* lzma = nullptr;
  CLI::Option* low_memory = nullptr;
  CLI::Option* creator_option = nullptr;
  CLI::Option* output_option = nullptr;
  CLI::Option* json_progress = nullptr;
  CLI::Option* json = nullptr;
};

std::string text(std::string_view view)
{
  return std::string(view);
}

// CLI11's help layout, except that conflicts are listed by name: CLI11 keeps
// them in pointer order, which changes from run to run.
class HelpFormatter : public CLI::Formatter
{
public:
  HelpFormatter() { column_width(HELP_COLUMN); }

  std::string make_option_opts(const CLI::Option* option) const override
  {
    std::string opts = CLI::Formatter::make_option_opts(option);
    const std::string label = " " + get_label("Excludes") + ":";
    const std::size_t at = opts.find(label);
    if (at == std::string::npos) {
      return opts;
    }
    std::vector<std::string> names;
    for (const CLI::Option* excluded : option->get_excludes()) {
      names.push_back(excluded->get_name());
    }
    std::ranges::sort(names);
    opts.erase(at);
    opts += label;
    for (const std::string& name : names) {
      opts += " " + name;
    }
    return opts;
  }
};

std::unique_ptr<CLI::App> new_app(std::string_view description, const std::string& name)
{
  auto app = std::make_unique<CLI::App>(text(description), name);
  app->formatter(std::make_shared<HelpFormatter>());
  // CLI11 would take "/name" as an option on Windows; here it is a path
  // (from the root of the current drive), and options are the same
  // everywhere.
  app->allow_windows_style_options(false);
  return app;
}

CLI::Option* add_switch(CLI::App& app, const std::string& names, std::string_view help)
{
  return app.add_flag(names)->description(text(help));
}

CLI::Option* add_positional(CLI::App& app,
                            const std::string& value_name,
                            std::string& value,
                            std::string_view help)
{
  return app.add_option(value_name, value, text(help))->required()->type_name("");
}

// The creator text is stored in the archive as UTF-8 and must be valid text.
CLI::Validator utf8_text()
{
  return CLI::Validator(
    [](std::string& value) -> std::string {
      const auto fault = util::check_utf8(value);
      if (!fault) {
        return {};
      }
      return "not valid UTF-8 (invalid byte at index " + std::to_string(fault->valid_up_to) + ")";
    },
    "");
}

void define_create(CLI::App& app, Values& v)
{
  add_positional(app, "ARCHIVE", v.archive, "Path to the archive to create (e.g., backup.brv)");
  app.add_option("INPUTS", v.inputs, "Files or directories to compress")->required()->type_name("");
  v.ultra =
    add_switch(app, "-u,--ultra", "Ultra mode: Extreme compression ratio (Zstandard Level 22)");
  v.fast = add_switch(app, "-f,--fast", "Fast mode: Maximum speed (Zstandard Level 3)");
  v.lzma = add_switch(app, "--lzma", "Legacy alias for Zstandard Ultra (does not use LZMA2)");
  v.low_memory = add_switch(app, "--low-memory",
                            "Limit memory usage (single task, 8 MiB window, level capped at 12)");
  v.creator_option = app
                       .add_option("--creator", v.creator,
                                   "Embed YouTuber/Creator info (channel URL, video URL, message)")
                       ->type_name("CREATOR")
                       ->check(utf8_text());
  v.json_progress = add_switch(app, "--json-progress", JSON_PROGRESS_HELP);
  v.fast->excludes(v.ultra);
  v.fast->excludes(v.lzma);
  app.footer(text(CREATE_STREAM_HELP));
}

void define_extract(CLI::App& app, Values& v)
{
  add_positional(app, "ARCHIVE", v.archive, "Archive to extract");
  v.output_option =
    app
      .add_option("-o,--output", v.output,
                  "Destination directory (default: current directory or archive name folder)")
      ->type_name("OUTPUT");
  v.json_progress = add_switch(app, "--json-progress", JSON_PROGRESS_HELP);
  app
    .add_option("ENTRY", v.entries,
                "Files or folders to extract, by archive path (default: all entries)")
    ->type_name("");
  app.footer(text(EXTRACT_STREAM_HELP));
}

void define_test(CLI::App& app, Values& v)
{
  add_positional(app, "ARCHIVE", v.archive, "Archive to test");
  v.json_progress = add_switch(app, "--json-progress", JSON_PROGRESS_HELP);
  app
    .add_option("ENTRY", v.entries,
                "Files or folders to test, by archive path (default: all entries)")
    ->type_name("");
  app.footer(text(READ_STREAM_HELP));
}

void define_list(CLI::App& app, Values& v)
{
  v.json = add_switch(app, "--json", "Machine-readable archive metadata");
  add_positional(app, "ARCHIVE", v.archive, "Brivane archive to inspect");
  app.footer(text(READ_STREAM_HELP));
}

void define_benchmark(CLI::App& app, Values& v)
{
  add_positional(app, "TARGET", v.target, "Target folder or file to test");
}

bool given(const CLI::Option* option)
{
  return option->count() > 0;
}

Commands make_create(const Values& v)
{
  Create command;
  command.archive = platform::path_from_utf8(v.archive);
  for (const std::string& input : v.inputs) {
    command.inputs.push_back(platform::path_from_utf8(input));
  }
  command.ultra = given(v.ultra);
  command.fast = given(v.fast);
  command.lzma = given(v.lzma);
  command.low_memory = given(v.low_memory);
  if (given(v.creator_option)) {
    command.creator = v.creator;
  }
  command.json_progress = given(v.json_progress);
  return command;
}

Commands make_extract(const Values& v)
{
  Extract command;
  command.archive = platform::path_from_utf8(v.archive);
  if (given(v.output_option)) {
    command.output = platform::path_from_utf8(v.output);
  }
  command.json_progress = given(v.json_progress);
  command.entries = v.entries;
  return command;
}

Commands make_test(const Values& v)
{
  Test command;
  command.archive = platform::path_from_utf8(v.archive);
  command.json_progress = given(v.json_progress);
  command.entries = v.entries;
  return command;
}

Commands make_list(const Values& v)
{
  return List{ given(v.json), platform::path_from_utf8(v.archive) };
}

Commands make_benchmark(const Values& v)
{
  return Benchmark{ platform::path_from_utf8(v.target) };
}

struct Definition
{
  void (*define)(CLI::App&, Values&);
  Commands (*make)(const Values&);
};

// The grammar of each Commands alternative.
template<class Command>
constexpr Definition definition();
template<>
constexpr Definition definition<Create>()
{
  return { &define_create, &make_create };
}
template<>
constexpr Definition definition<Extract>()
{
  return { &define_extract, &make_extract };
}
template<>
constexpr Definition definition<Test>()
{
  return { &define_test, &make_test };
}
template<>
constexpr Definition definition<List>()
{
  return { &define_list, &make_list };
}
template<>
constexpr Definition definition<Benchmark>()
{
  return { &define_benchmark, &make_benchmark };
}

// Indexed by command_kind, so entry i is the grammar of alternative i.
constexpr auto DEFINITIONS = []<std::size_t... I>(std::index_sequence<I...>)
{
  return std::array<Definition, sizeof...(I)>{
    definition<std::variant_alternative_t<I, Commands>>()...
  };
}
(std::make_index_sequence<std::variant_size_v<Commands>>());

const Definition& definition_of(const CommandSpec& spec)
{
  return DEFINITIONS.at(spec.kind);
}

std::unique_ptr<CLI::App> command_app(const CommandSpec& spec,
                                      const std::string& invoked,
                                      Values& values)
{
  auto app = new_app(spec.description, invoked + " " + text(spec.name));
  definition_of(spec).define(*app, values);
  return app;
}

std::unique_ptr<CLI::App> program_app(const std::string& invoked)
{
  auto app = new_app(description(), invoked);
  app->set_version_flag("-V,--version", text(PROGRAM_NAME) + " " + text(PROGRAM_VERSION));
  app->require_subcommand(1);
  // Listed for the help text only; commands are parsed by their own apps.
  for (const CommandSpec& spec : command_table()) {
    app->add_subcommand(text(spec.name), text(spec.description));
  }
  app->add_subcommand(text(HELP_COMMAND), text(HELP_DESCRIPTION));
  return app;
}

ParserExit usage_error(const CLI::App& app, std::string_view message)
{
  // The message may quote the command line's words.
  std::string err = "error: ";
  err += util::display_text(message);
  err += "\n\n";
  err += CLI::Formatter().make_usage(&app, app.get_name());
  err += "\nRun with --help for more information.\n";
  return ParserExit{ USAGE_ERROR_STATUS, {}, std::move(err) };
}

// CLI11 accepts "--switch=true"; a switch here takes no value at all.
std::optional<std::string> switch_with_value(CLI::App& app, std::span<const std::string> tokens)
{
  for (const std::string& token : tokens) {
    if (token == "--") {
      break;
    }
    const std::size_t equals = token.find('=');
    if (!token.starts_with("--") || equals == std::string::npos) {
      continue;
    }
    const std::string name = token.substr(0, equals);
    const CLI::Option* option = app.get_option_no_throw(name);
    if (option != nullptr && option->get_items_expected_max() == 0) {
      return name + ": a switch takes no value";
    }
  }
  return std::nullopt;
}

// CLI11 ignores an empty value after "=" and takes the next word instead;
// "--creator=" is an empty creator text.
std::vector<std::string> split_empty_values(const CLI::App& app,
                                            std::span<const std::string> tokens)
{
  std::vector<std::string> words;
  bool options_end = false;
  for (const std::string& token : tokens) {
    options_end = options_end || token == "--";
    if (!options_end && token.starts_with("--") && token.size() > 3 && token.back() == '=') {
      const std::string name = token.substr(0, token.size() - 1);
      const CLI::Option* option = app.get_option_no_throw(name);
      if (option != nullptr && option->get_items_expected_max() > 0) {
        words.push_back(name);
        words.emplace_back();
        continue;
      }
    }
    words.push_back(token);
  }
  return words;
}

// CLI11 counts a repeated switch instead of rejecting it.
std::optional<std::string> repeated_option(const CLI::App& app)
{
  for (const CLI::Option* option : app.get_options()) {
    if (!option->get_positional() && option->count() > 1) {
      return CLI::ArgumentMismatch::AtMost(option->get_name(), 1, option->count()).what();
    }
  }
  return std::nullopt;
}

// Runs CLI11 over `tokens` (the arguments after the command word). Returns
// the parser's own answer, or nothing when the values are ready.
std::optional<ParserExit> run_parser(CLI::App& app, std::span<const std::string> tokens)
{
  if (auto message = switch_with_value(app, tokens)) {
    return usage_error(app, *message);
  }
  try {
    std::vector<std::string> words = split_empty_values(app, tokens);
    std::ranges::reverse(words);
    app.parse(std::move(words));
  } catch (const CLI::CallForHelp&) {
    return ParserExit{ 0, app.help(), {} };
  } catch (const CLI::CallForAllHelp&) {
    return ParserExit{ 0, app.help("", CLI::AppFormatMode::All), {} };
  } catch (const CLI::CallForVersion& version) {
    return ParserExit{ 0, std::string(version.what()) + "\n", {} };
  } catch (const CLI::ParseError& error) {
    // Words CLI11 could not place tell more than the requirement they left
    // unmet ("A subcommand is required", "INPUTS is required").
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && !app.remaining().empty()) {
      return usage_error(app, CLI::ExtrasError(app.remaining()).what());
    }
    return usage_error(app, error.what());
  }
  if (auto message = repeated_option(app)) {
    return usage_error(app, *message);
  }
  return std::nullopt;
}

ParseOutcome parse_command(const CommandSpec& spec,
                           const std::string& invoked,
                           std::span<const std::string> tokens)
{
  Values values;
  const auto app = command_app(spec, invoked, values);
  if (auto exit = run_parser(*app, tokens)) {
    return *std::move(exit);
  }
  return Cli{ definition_of(spec).make(values) };
}

ParseOutcome parse_help(const std::string& invoked, std::span<const std::string> tokens)
{
  const auto help_app = new_app(HELP_DESCRIPTION, invoked + " " + text(HELP_COMMAND));
  CLI::App& app = *help_app;
  std::string topic;
  const CLI::Option* topic_option =
    app.add_option("SUBCOMMAND", topic, "The subcommand whose help to print")->type_name("");
  if (auto exit = run_parser(app, tokens)) {
    return *std::move(exit);
  }
  if (!given(topic_option)) {
    return ParserExit{ 0, program_app(invoked)->help(), {} };
  }
  if (topic == HELP_COMMAND) {
    return ParserExit{ 0, app.help(), {} };
  }
  if (const CommandSpec* spec = find_command(topic)) {
    Values values;
    return ParserExit{ 0, command_app(*spec, invoked, values)->help(), {} };
  }
  return usage_error(app, "unrecognized subcommand '" + topic + "'");
}

bool is_option_word(const std::string& word)
{
  return word.size() > 1 && word.front() == '-';
}

std::string invoked_name(std::span<const std::string> args)
{
  if (!args.empty()) {
    std::string name = platform::utf8_of(platform::path_from_utf8(args.front()).filename());
    if (!name.empty()) {
      return util::display_text(name);
    }
  }
  return text(PROGRAM_NAME);
}

} // namespace

ParseOutcome parse_command_line(std::span<const std::string> args)
{
  const std::string invoked = invoked_name(args);
  const auto tokens = args.empty() ? args : args.subspan(1);
  if (tokens.empty()) {
    return ParserExit{ USAGE_ERROR_STATUS, {}, program_app(invoked)->help() };
  }
  const std::string& first = tokens.front();
  if (const CommandSpec* spec = find_command(first)) {
    return parse_command(*spec, invoked, tokens.subspan(1));
  }
  if (first == HELP_COMMAND) {
    return parse_help(invoked, tokens.subspan(1));
  }
  const auto program = program_app(invoked);
  if (!is_option_word(first)) {
    return usage_error(*program, "unrecognized subcommand '" + first + "'");
  }
  // Program-level options come before the command word; only they are the
  // program app's business.
  std::size_t count = 0;
  while (count < tokens.size() && is_option_word(tokens[count])) {
    ++count;
  }
  if (auto exit = run_parser(*program, tokens.first(count))) {
    return *std::move(exit);
  }
  return usage_error(*program, "A subcommand is required");
}

} // namespace brv::cli
