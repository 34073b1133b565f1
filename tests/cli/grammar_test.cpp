/*
 * Pins down how a command line becomes either a typed command or an early exit that carries output
 * text, error text and a status. The word lists go through three helpers: parse puts a program
 * path in front and calls the parser, while parsed and exit_of insist on one of the two outcomes
 * and unwrap it. The tests then compare the fields of the command, or the text and status of the
 * exit. Nothing is executed, so the paths named here need not exist.
 */
#include <cli/grammar.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv::cli {
namespace {

// Takes the words by value because it changes the list. Callers pass only what follows the program
// name.
ParseOutcome parse(std::vector<std::string> words)
{
  // The usage text names the last component of this path, so the expectations of "Usage: brivvane"
  // further down depend on it.
  words.insert(words.begin(), "/usr/bin/brivvane");
  return parse_command_line(words);
}

// A rejected line or a wrong command type is recorded as a test failure and a default Command is
// returned. The caller's own expectations therefore still run, and may fail as well, after the
// real cause has been printed.
template<class Command>
Command parsed(std::vector<std::string> words)
{
  const ParseOutcome outcome = parse(words);
  if (const auto* exit = std::get_if<ParserExit>(&outcome)) {
    ADD_FAILURE() << "rejected: " << exit->err;
    return {};
  }
  // This refers into the local outcome, so the command has to be copied out on return.
  const Commands& command = std::get<Cli>(outcome).command;
  EXPECT_TRUE(std::holds_alternative<Command>(command)) << "alternative " << command.index();
  return std::holds_alternative<Command>(command) ? std::get<Command>(command) : Command{};
}

// Mirror image of parsed: if the line was accepted, the failure is recorded and an empty exit
// comes back instead of std::get throwing.
ParserExit exit_of(std::vector<std::string> words)
{
  const ParseOutcome outcome = parse(words);
  EXPECT_TRUE(std::holds_alternative<ParserExit>(outcome));
  return std::holds_alternative<ParserExit>(outcome) ? std::get<ParserExit>(outcome) : ParserExit{};
}

using Paths = std::vector<std::filesystem::path>;

TEST(Grammar, CreateCollectsInputsAroundSwitches)
{
  // The first free word is the archive and later ones are inputs. "me" belongs to --creator, so it
  // must not show up between in2 and in3.
  const Create create =
    parsed<Create>({ "create", "a.brv", "in1", "--fast", "in2", "--creator", "me", "in3" });
  EXPECT_EQ(create.archive, "a.brv");
  EXPECT_EQ(create.inputs, (Paths{ "in1", "in2", "in3" }));
  EXPECT_TRUE(create.fast);
  EXPECT_FALSE(create.ultra || create.lzma || create.low_memory || create.json_progress);
  EXPECT_EQ(create.creator, "me");
}

TEST(Grammar, CreateSwitchesAndCreatorForms)
{
  const Create all = parsed<Create>(
    { "c", "-u", "--lzma", "--low-memory", "--json-progress", "--creator=", "a", "b" });
  EXPECT_TRUE(all.ultra && all.lzma && all.low_memory && all.json_progress);
  EXPECT_FALSE(all.fast);
  EXPECT_EQ(all.creator, ""); // given but empty is not absent
  EXPECT_EQ(parsed<Create>({ "create", "a", "b" }).creator, std::nullopt);
  // A value given as its own word is taken whole, including spaces and a further '='.
  EXPECT_EQ(parsed<Create>({ "create", "a", "b", "--creator", "x y=z" }).creator, "x y=z");
  EXPECT_EQ(parsed<Create>({ "create", "a", "b", "--creator", "" }).creator, "");
}

// Entries follow the archive, among the options or after "--".
TEST(Grammar, EntriesOfExtractAndTest)
{
  // -o consumes "out", which leaves "docs" and "b.txt" as entries, in the order given.
  const Extract extract = parsed<Extract>({ "x", "a.brv", "docs", "-o", "out", "b.txt" });
  EXPECT_EQ(extract.entries, (std::vector<std::string>{ "docs", "b.txt" }));
  EXPECT_EQ(extract.output, std::filesystem::path("out"));
  EXPECT_TRUE(parsed<Extract>({ "x", "a.brv" }).entries.empty());

  // The qualified name is needed: inside a TEST body, plain Test finds the base class
  // testing::Test first.
  const auto test = parsed<brv::cli::Test>({ "t", "--json-progress", "a.zip", "--", "-o" });
  EXPECT_EQ(test.archive, "a.zip");
  EXPECT_TRUE(test.json_progress);
  EXPECT_EQ(test.entries, (std::vector<std::string>{ "-o" }));
}

TEST(Grammar, DoubleDashMakesTheRestInputs)
{
  const Create create = parsed<Create>({ "create", "a.brv", "x", "--", "-f", "--ultra" });
  EXPECT_EQ(create.inputs, (Paths{ "x", "-f", "--ultra" }));
  EXPECT_FALSE(create.fast || create.ultra);
  // "--" may even come before the archive, which makes "-a" the archive and "-b" the input.
  EXPECT_EQ(parsed<Create>({ "create", "--", "-a", "-b" }).archive, "-a");
}

TEST(Grammar, PathsKeepTheirBytes)
{
  // The byte \xff is not valid UTF-8, and the doubled slash and ".." would vanish under
  // normalisation. The checks compare native() because path equality works by components and would
  // treat "dir//x" and "dir/x" as equal.
  const Create create = parsed<Create>({ "create", "dir//\xff.brv", "./x/../y/" });
  EXPECT_EQ(create.archive.native(), "dir//\xff.brv");
  EXPECT_EQ(create.inputs.at(0).native(), "./x/../y/");
}

TEST(Grammar, ExtractListBenchmark)
{
  // Four spellings of one option: separate short, separate long, long with '=', and short with the
  // value attached, the last also placed before the archive.
  for (const auto& words :
       std::vector<std::vector<std::string>>{ { "extract", "a.zip", "-o", "out" },
                                              { "extract", "a.zip", "--output", "out" },
                                              { "extract", "a.zip", "--output=out" },
                                              { "x", "-oout", "a.zip" } }) {
    const Extract extract = parsed<Extract>(words);
    EXPECT_EQ(extract.archive, "a.zip");
    EXPECT_EQ(extract.output, std::filesystem::path("out"));
    EXPECT_FALSE(extract.json_progress);
  }
  const Extract plain = parsed<Extract>({ "e", "--json-progress", "a.rar" });
  EXPECT_EQ(plain.output, std::nullopt);
  EXPECT_TRUE(plain.json_progress);

  EXPECT_TRUE(parsed<List>({ "list", "--json", "a.brv" }).json);
  EXPECT_FALSE(parsed<List>({ "ls", "a.brv" }).json);
  EXPECT_EQ(parsed<Benchmark>({ "bench", "data" }).target, "data");
}

TEST(Grammar, AliasesSelectTheirCommands)
{
  // The number is the position of the command type in the Commands variant: create, extract, test,
  // list, benchmark. Reordering the alternatives breaks this table.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
    { "a", 0 }, { "c", 0 },  { "x", 1 }, { "e", 1 },    { "t", 2 },
    { "l", 3 }, { "ls", 3 }, { "b", 4 }, { "bench", 4 }
  };
  for (const auto& [alias, index] : cases) {
    std::vector<std::string> words = { alias, "p" };
    // Create needs an input besides the archive, so a single "p" would be refused as a usage
    // error.
    if (index == 0) {
      words.push_back("q");
    }
    const ParseOutcome outcome = parse(words);
    // Has to be an ASSERT, since std::get on the next line throws when the outcome is an exit.
    ASSERT_TRUE(std::holds_alternative<Cli>(outcome)) << alias;
    EXPECT_EQ(std::get<Cli>(outcome).command.index(), index) << alias;
  }
}

TEST(Grammar, UsageErrors)
{
  // Command names must match in full and in case, so "cr", "list2" and "Create" fail. -V is
  // refused after a command, --fast conflicts with --ultra and --lzma in either order, and a
  // repeated switch is an error even when bundled as "-uu". Unlike a path, a creator must be valid
  // UTF-8. An empty word counts as an unknown command, not as no arguments.
  const std::vector<std::vector<std::string>> cases = {
    { "cr", "a", "b" },
    { "list2", "a" },
    { "Create", "a", "b" },
    { "--bogus" },
    { "create", "-V", "a", "b" },
    { "create", "a" },
    { "create", "a", "b", "--fast", "--ultra" },
    { "create", "a", "b", "--ultra", "--fast" },
    { "create", "a", "b", "--lzma", "-f" },
    { "create", "a", "b", "-f", "--lzma" },
    { "create", "a", "b", "--ultra", "--ultra" },
    { "create", "a", "b", "-uu" },
    { "create", "a", "b", "--ultra=true" },
    { "create", "a", "b", "--creator" },
    { "create", "a", "b", "--creator", "x", "--creator", "y" },
    { "create", "a", "b", "--creator", "bad\xff" },
    { "extract" },
    { "extract", "a", "-o" },
    { "test" },
    { "test", "a", "-o", "x" },
    { "t", "a", "--json-progress", "--json-progress" },
    { "" },
    { "extract", "a", "--json-progress", "--json-progress" },
    { "list", "-j", "a" },
    { "list", "--json" },
    { "benchmark" },
    { "benchmark", "a", "b" },
    { "help", "nothing" },
  };
  for (const auto& words : cases) {
    const ParserExit exit = exit_of(words);
    std::string joined;
    for (const auto& word : words) {
      joined += word + " ";
    }
    // Status 2 marks a usage error; a command that was accepted but fails while running gives 1.
    EXPECT_EQ(exit.status, 2) << joined;
    EXPECT_TRUE(exit.out.empty()) << joined;
    EXPECT_TRUE(exit.err.starts_with("error: ")) << joined << exit.err;
    EXPECT_NE(exit.err.find("Usage: brivvane"), std::string::npos) << joined << exit.err;
  }
}

TEST(Grammar, ErrorsShowTheCommandsUsage)
{
  // The message puts --fast first although --lzma came first on the line, so its wording does not
  // follow the order of the words.
  const ParserExit conflict = exit_of({ "create", "a", "b", "--lzma", "--fast" });
  EXPECT_NE(conflict.err.find("--fast excludes --lzma"), std::string::npos) << conflict.err;
  EXPECT_NE(conflict.err.find("Usage: brivvane create [OPTIONS] ARCHIVE INPUTS..."),
            std::string::npos);
  // No command was recognised, so the general usage line is shown rather than that of a command.
  const ParserExit unknown = exit_of({ "cr" });
  EXPECT_NE(unknown.err.find("'cr'"), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("Usage: brivvane [OPTIONS] SUBCOMMAND"), std::string::npos);
}

TEST(Grammar, HelpAndVersion)
{
  const ParserExit version = exit_of({ "-V" });
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "brivvane 1.02\n");
  EXPECT_EQ(exit_of({ "--version" }).out, "brivvane 1.02\n");

  const ParserExit help = exit_of({ "--help" });
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Brivvane 1.02 - Compactador de arquivos .brv\n")) << help.out;
  EXPECT_EQ(exit_of({ "help" }).out, help.out);
  EXPECT_TRUE(help.err.empty());

  const ParserExit create_help = exit_of({ "create", "-h" });
  EXPECT_EQ(create_help.status, 0);
  EXPECT_TRUE(create_help.out.starts_with("Create a new Brivane (.brv) archive\n"))
    << create_help.out;
  // The help command accepts a command's full name or an alias and prints the same text as -h
  // after that command.
  EXPECT_EQ(exit_of({ "help", "create" }).out, create_help.out);
  EXPECT_EQ(exit_of({ "help", "a" }).out, create_help.out);
  EXPECT_NE(create_help.out.find("--creator CREATOR"), std::string::npos);
  EXPECT_NE(exit_of({ "extract", "--help" }).out.find("-o,--output OUTPUT"), std::string::npos);
}

TEST(Grammar, NoArgumentsIsHelpAsUsageError)
{
  // The text is that of -h, but it goes to the error side with status 2, so a script that forgot
  // its arguments does not see success.
  const ParserExit exit = exit_of({});
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.out.empty());
  EXPECT_EQ(exit.err, exit_of({ "-h" }).out);
}

TEST(Grammar, UsageNamesTheInvokedFile)
{
  // Calls the parser directly because the program word itself is under test. "list" without an
  // archive provokes the usage text, where "/opt/tools/brv" is cut down to "brv".
  const std::vector<std::string> args = { "/opt/tools/brv", "list" };
  const auto outcome = parse_command_line(args);
  ASSERT_TRUE(std::holds_alternative<ParserExit>(outcome));
  EXPECT_NE(std::get<ParserExit>(outcome).err.find("Usage: brv list"), std::string::npos);
}

} // namespace
} // namespace brv::cli
