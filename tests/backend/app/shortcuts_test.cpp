/*
 * Checks the table of commands and keys that is built into the program. The embedded text must
 * equal the page's own JSON file, the decoded rows must keep their order and keys, and looking up
 * a command without a row gives no key. The decoder is also tried on loose and on broken input,
 * including the variant that ends the program.
 */
#include "app/shortcuts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace nolu {
namespace {

// Read in binary so that line endings are not translated before the comparison. A file that cannot
// be opened yields an empty string, which the caller rejects.
std::string readSourceTable() {
  std::ifstream in(std::string(NOLU_SOURCE_DIR) + "/frontend/src/commands.json", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Shortcuts, EmbeddedTableIsThePagesFile) {
  const std::string source = readSourceTable();
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(embeddedCommands(), source);
}

TEST(Shortcuts, FifteenRowsInFileOrder) {
  const auto table = commands();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"open", "CmdOrCtrl+O"},
      {"new", "CmdOrCtrl+N"},
      {"save", "CmdOrCtrl+S"},
      {"save-as", "CmdOrCtrl+Shift+S"},
      {"reload", "CmdOrCtrl+R"},
      {"print", "CmdOrCtrl+P"},
      {"find", "CmdOrCtrl+F"},
      {"find-next", "CmdOrCtrl+G"},
      {"find-prev", "CmdOrCtrl+Shift+G"},
      {"edit", "CmdOrCtrl+E"},
      {"outline", "CmdOrCtrl+Shift+O"},
      {"focus", "CmdOrCtrl+Shift+F"},
      {"back", "Alt+Left"},
      {"forward", "Alt+Right"},
      {"settings", "CmdOrCtrl+,"},
  };
  // Fatal on purpose: the loop indexes expected by the table's size and would run past its end if
  // the table were longer.
  ASSERT_EQ(table.size(), expected.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].ID, expected[i].first) << i;
    EXPECT_EQ(table[i].Key, expected[i].second) << i;
    // Only moving back and forth goes without the command key, as in browsers.
    if (table[i].ID != "back" && table[i].ID != "forward") {
      EXPECT_EQ(table[i].Key.rfind("CmdOrCtrl+", 0), 0u) << table[i].Key;
    }
    EXPECT_FALSE(table[i].Label.empty()) << table[i].ID;
  }
  EXPECT_EQ(table[0].Label, "打开文档");
  EXPECT_EQ(table[0].Group, "文件");
  // Rows are picked by position, so inserting one earlier in the file shifts these indexes.
  EXPECT_EQ(table[12].Label, "后退");
  EXPECT_EQ(table[13].Label, "前进");
  EXPECT_EQ(table[14].Label, "打开设置");
  EXPECT_EQ(table[14].Group, "应用");
}

TEST(Shortcuts, CommandsWithoutRowHaveNoAccelerator) {
  const auto table = commands();
  for (const char* id : {"recent", "export-pdf", "shortcuts", "recovery", ""}) {
    EXPECT_EQ(acceleratorFor(table, id), "") << id;
  }
  EXPECT_EQ(acceleratorFor(table, "outline"), "CmdOrCtrl+Shift+O");
}

// Field names match in any letter case, unknown fields such as "extra" are ignored, and absent
// ones stay empty.
TEST(Shortcuts, DecodesLeniently) {
  const auto table = decodeCommands(
      R"([{"ID":"x","Label":"L","GROUP":"G","key":"CmdOrCtrl+X","extra":1},{"id":"y"}])");
  ASSERT_TRUE(table.ok()) << table.message();
  ASSERT_EQ(table->size(), 2u);
  EXPECT_EQ((*table)[0].ID, "x");
  EXPECT_EQ((*table)[0].Label, "L");
  EXPECT_EQ((*table)[0].Group, "G");
  EXPECT_EQ((*table)[0].Key, "CmdOrCtrl+X");
  EXPECT_EQ((*table)[1].ID, "y");
  EXPECT_EQ((*table)[1].Key, "");
}

// One bad element is enough: the last text has a valid row followed by 3, and the whole table is
// refused.
TEST(Shortcuts, RejectsWhatIsNotATable) {
  for (const char* text : {"", "[", "{}", R"(["open"])", "[{\"id\":\"a\"},3]"}) {
    EXPECT_FALSE(decodeCommands(text).ok()) << text;
  }
}

TEST(ShortcutsDeathTest, UndecodableTableStopsTheProgram) {
  // The threadsafe style runs the test binary afresh for the dying statement instead of only
  // forking, so threads in this process cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(decodeCommandsOrStop("[{\"id\":"), "command table: not valid JSON");
}

}  // namespace
}  // namespace nolu
