/*
 * Checks how command-line arguments become a decision and what is printed for it. One table drives
 * a parameterised test: a row's arguments go through parse(), the resulting Invocation is compared
 * with the row, and the same Invocation then goes to reply() for its exit status and output. A
 * separate test ties version() to the desktop metainfo in the source tree, so changing only one of
 * the two fails.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace nolu::command_line {
namespace {

struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::vector<std::string> args;
  Action action;
  std::vector<std::string> files;
  bool automation;
  std::string offending;
  int status;
};

// The first deciding argument wins: "--help" before "--bogus" shows the help, "-x" before "--help"
// is refused. After "--" everything is a file, and one starting with a dash gains "./", so "-x.md"
// becomes "./-x.md".
const Case kCases[] = {
    {"NoArguments", {}, Action::Run, {}, false, "", 0},
    {"OneFile", {"notes.md"}, Action::Run, {"notes.md"}, false, "", 0},
    {"FilesKeepTheirOrder",
     {"b.md", "/tmp/a.md", "../c.markdown"},
     Action::Run,
     {"b.md", "/tmp/a.md", "../c.markdown"},
     false,
     "",
     0},
    {"EmptyArgumentsAreSkipped", {"", "a.md", ""}, Action::Run, {"a.md"}, false, "", 0},
    {"Help", {"--help"}, Action::ShowHelp, {}, false, "", 0},
    {"Version", {"--version"}, Action::ShowVersion, {}, false, "", 0},
    {"HelpAfterFiles", {"a.md", "--help"}, Action::ShowHelp, {}, false, "", 0},
    {"FirstOfHelpAndVersionWins", {"--version", "--help"}, Action::ShowVersion, {}, false, "", 0},
    {"HelpBeforeAnUnknownOption", {"--help", "--bogus"}, Action::ShowHelp, {}, false, "", 0},
    {"UnknownLongOption", {"--bogus"}, Action::Refuse, {}, false, "--bogus", 2},
    {"UnknownShortOption", {"a.md", "-x"}, Action::Refuse, {}, false, "-x", 2},
    {"LoneDash", {"-"}, Action::Refuse, {}, false, "-", 2},
    {"OptionWithAValue", {"--version=2"}, Action::Refuse, {}, false, "--version=2", 2},
    {"UnknownOptionBeforeHelp", {"-x", "--help"}, Action::Refuse, {}, false, "-x", 2},
    {"AutomationIsNoFile", {"--automation", "a.md"}, Action::Run, {"a.md"}, true, "", 0},
    {"AutomationAfterTheFiles", {"a.md", "--automation"}, Action::Run, {"a.md"}, true, "", 0},
    {"DashFileAfterDoubleDash", {"--", "-x.md"}, Action::Run, {"./-x.md"}, false, "", 0},
    {"OptionsAfterDoubleDashAreFiles",
     {"a.md", "--", "--help", "--automation", "--"},
     Action::Run,
     {"a.md", "./--help", "./--automation", "./--"},
     false,
     "",
     0},
    {"DoubleDashAlone", {"--"}, Action::Run, {}, false, "", 0},
};

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, DecidesWhatToDo) {
  const Case& c = GetParam();
  const Invocation invocation = parse(c.args);
  EXPECT_EQ(invocation.action, c.action);
  EXPECT_EQ(invocation.files, c.files);
  EXPECT_EQ(invocation.automation, c.automation);
  EXPECT_EQ(invocation.offending, c.offending);

  const Reply answer = reply(invocation);
  EXPECT_EQ(answer.status, c.status);
  // Branches on the expected action, so each row demands its own output even if parse() chose
  // another.
  switch (c.action) {
    case Action::Run:
      EXPECT_EQ(answer.out, "");
      EXPECT_EQ(answer.err, "");
      break;
    case Action::ShowHelp:
      EXPECT_NE(answer.out.find("Usage: nolu [FILE…]\n"), std::string::npos) << answer.out;
      EXPECT_NE(answer.out.find("Markdown files"), std::string::npos) << answer.out;
      // The leading newline and trailing space pin the option to the start of its own help line,
      // not a mention in running text.
      EXPECT_NE(answer.out.find("\n  --help "), std::string::npos) << answer.out;
      EXPECT_NE(answer.out.find("\n  --version "), std::string::npos) << answer.out;
      EXPECT_EQ(answer.err, "");
      break;
    case Action::ShowVersion:
      EXPECT_EQ(answer.out, "Nolu " + std::string(version()) + "\n");
      EXPECT_EQ(answer.err, "");
      break;
    case Action::Refuse:
      EXPECT_EQ(answer.out, "");
      // rfind with position 0 matches only at the start, so this is a prefix test.
      EXPECT_EQ(answer.err.rfind("nolu: unknown option '" + c.offending + "'\n", 0), 0u)
          << answer.err;
      EXPECT_NE(answer.err.find("nolu --help"), std::string::npos) << answer.err;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

// The newest release the AppStream record lists is the version the program
// reports.
TEST(CommandLineVersion, IsTheNewestReleaseOfTheMetainfo) {
  std::ifstream in(NOLU_SOURCE_DIR "/desktop/local.nolu.markdown.metainfo.xml");
  ASSERT_TRUE(in) << "the metainfo file is missing";
  std::ostringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  std::smatch match;
  // The first match counts, so the newest release must stand first in the file. The \s after
  // "<release" keeps the enclosing "<releases>" from matching.
  ASSERT_TRUE(std::regex_search(xml, match, std::regex(R"re(<release\s[^>]*version="([^"]+)")re")))
      << "no release in the metainfo";
  EXPECT_EQ(match[1].str(), version());
  // regex_match must cover the whole string: "1.2.3" passes, "1.2" and "1.2.3-beta" fail.
  EXPECT_TRUE(std::regex_match(std::string(version()), std::regex(R"(\d+\.\d+\.\d+)")))
      << version();
}

}  // namespace
}  // namespace nolu::command_line
