// The menu bar on the testing shell: its menus, items and keys, what a
// command item does to the window and the page, and the print and reveal
// operations; and the GTK shell's spelling of the keys.
#include "app/menu.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include "app/shortcuts.h"
#include "fixtures.h"
#include "shell/gtk/accelerators.h"

namespace nolu {
namespace {

using shell::MenuRole;
using testing::AppFixture;

// One row per menu item, as the menu bar shows them in order.
struct Row {
  std::string menu;  // the menu's label, or its role for a standard menu
  std::string label;
  std::string command;
  std::string accelerator;
  std::string kind;  // "command", "separator", "disabled" or a role's name

  // Compares all five fields, which lets a test compare whole menu bars as vectors of rows.
  bool operator==(const Row&) const = default;
};

// GoogleTest finds this through Row's namespace and prints readable rows when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << "{" << r.menu << " | " << r.label << " | " << r.command << " | " << r.accelerator
             << " | " << r.kind << "}";
}

// Gives the names used in the kind column and for standard menus. There is no default case, so a
// compiler that checks enum switches can point out a role added later.
std::string roleName(MenuRole role) {
  switch (role) {
    case MenuRole::none:
      return "none";
    case MenuRole::appMenu:
      return "appMenu";
    case MenuRole::editMenu:
      return "editMenu";
    case MenuRole::windowMenu:
      return "windowMenu";
    case MenuRole::close:
      return "close";
    case MenuRole::resetZoom:
      return "resetZoom";
    case MenuRole::zoomIn:
      return "zoomIn";
    case MenuRole::zoomOut:
      return "zoomOut";
    case MenuRole::toggleFullScreen:
      return "togglefullscreen";
  }
  return "?";
}

// Flattens the bar into one row per item. A menu with a standard role first gets a "whole menu"
// row and then its own items, if it has some: appMenu yields that row plus the about item.
std::vector<Row> rows(const std::vector<shell::Menu>& bar) {
  std::vector<Row> out;
  for (const auto& menu : bar) {
    const std::string name = menu.role == MenuRole::none ? menu.label : roleName(menu.role);
    if (menu.role != MenuRole::none) out.push_back({name, "", "", "", "whole menu"});
    for (const auto& item : menu.items) {
      // The order decides what is reported: a separator is named first, then a role, and only then
      // is the enabled flag looked at, so a disabled item with a role still shows its role.
      std::string kind = item.separator                ? "separator"
                         : item.role != MenuRole::none ? roleName(item.role)
                         : !item.enabled               ? "disabled"
                                                       : "command";
      // The suffix is appended, so the kind still starts with "command" and the prefix tests below
      // keep counting these items as commands.
      if (item.sideButton == shell::SideButton::back) kind += " on the back button";
      if (item.sideButton == shell::SideButton::forward) kind += " on the forward button";
      out.push_back({name, item.label, item.command, item.accelerator, kind});
    }
  }
  return out;
}

// Compared as a whole, so an item added, moved or relabelled in the menu needs the same change
// here. Items with a standard role are expected to have no label, command or key of their own. The
// about command stands in two menus under the same id.
const std::vector<Row> kExpectedMenuBar = {
    {"appMenu", "", "", "", "whole menu"},
    {"appMenu", "关于 静笺", "about", "", "command"},
    {"文件", "新建文档", "new", "CmdOrCtrl+N", "command"},
    {"文件", "打开 Markdown\u2026", "open", "CmdOrCtrl+O", "command"},
    {"文件", "最近文档\u2026", "recent", "", "command"},
    {"文件", "", "", "", "separator"},
    {"文件", "保存", "save", "CmdOrCtrl+S", "command"},
    {"文件", "另存为\u2026", "save-as", "CmdOrCtrl+Shift+S", "command"},
    {"文件", "重新读取文件", "reload", "CmdOrCtrl+R", "command"},
    {"文件", "导出 PDF\u2026", "export-pdf", "", "command"},
    {"文件", "打印\u2026", "print", "CmdOrCtrl+P", "command"},
    {"文件", "", "", "", "separator"},
    {"文件", "", "", "", "close"},
    {"editMenu", "", "", "", "whole menu"},
    {"阅读", "搜索文档\u2026", "find", "CmdOrCtrl+F", "command"},
    {"阅读", "下一个搜索结果", "find-next", "CmdOrCtrl+G", "command"},
    {"阅读", "上一个搜索结果", "find-prev", "CmdOrCtrl+Shift+G", "command"},
    {"阅读", "", "", "", "separator"},
    {"阅读", "显示或隐藏目录", "outline", "CmdOrCtrl+Shift+O", "command"},
    {"阅读", "切换编辑与预览", "edit", "CmdOrCtrl+E", "command"},
    {"阅读", "专注阅读", "focus", "CmdOrCtrl+Shift+F", "command"},
    {"阅读", "", "", "", "separator"},
    {"阅读", "后退", "back", "Alt+Left", "command on the back button"},
    {"阅读", "前进", "forward", "Alt+Right", "command on the forward button"},
    {"阅读", "", "", "", "separator"},
    {"阅读", "设置\u2026", "settings", "CmdOrCtrl+,", "command"},
    {"视图", "", "", "", "resetZoom"},
    {"视图", "", "", "", "zoomIn"},
    {"视图", "", "", "", "zoomOut"},
    {"视图", "", "", "", "separator"},
    {"视图", "", "", "", "togglefullscreen"},
    {"windowMenu", "", "", "", "whole menu"},
    {"帮助", "快捷键说明\u2026", "shortcuts", "", "command"},
    {"帮助", "检查更新\u2026", "updates", "", "command"},
    {"帮助", "恢复未保存草稿\u2026", "recovery", "", "command"},
    {"帮助", "", "", "", "separator"},
    {"帮助", "关于 静笺", "about", "", "command"},
};

class MenuTest : public AppFixture {
 protected:
  // Returns the installed bar. A fatal ASSERT cannot be used in a function that returns a value,
  // so a missing bar is reported by EXPECT and an empty list is returned, which keeps back() off
  // an empty vector.
  std::vector<shell::Menu> installed() {
    const auto bars = shell.menuBars();
    EXPECT_EQ(bars.size(), 1u) << "the menu bar is installed once, when the app is ready";
    return bars.empty() ? std::vector<shell::Menu>{} : bars.back();
  }
};

TEST_F(MenuTest, TheMenuBarHoldsTheSevenMenusInOrder) {
  EXPECT_EQ(rows(installed()), kExpectedMenuBar);
}

// Checks both directions: each command item shows its table row's key, or none without a row, and
// each table row turns up in the menu.
TEST_F(MenuTest, CommandItemsCarryExactlyTheCommandTablesKeys) {
  const auto table = commands();
  std::map<std::string, std::string> keys;
  for (const auto& row : table) keys[row.ID] = row.Key;

  std::set<std::string> withKeys;
  for (const auto& row : rows(installed())) {
    // Tests the prefix rather than equality, so the back and forward items with their side-button
    // suffix are included.
    if (row.kind.rfind("command", 0) != 0) continue;
    const auto found = keys.find(row.command);
    // Commands such as "recent" and "export-pdf" are in the menu but not in the table.
    if (found == keys.end()) {
      EXPECT_EQ(row.accelerator, "") << row.command << " has no row and so no key";
    } else {
      EXPECT_EQ(row.accelerator, found->second) << row.command;
      withKeys.insert(row.command);
    }
  }
  std::set<std::string> tableIds;
  for (const auto& [id, key] : keys) tableIds.insert(id);
  // Sets are compared because a command may appear in more than one menu.
  EXPECT_EQ(withKeys, tableIds) << "every row of the table has its menu item";
}

TEST_F(MenuTest, AnIdWithoutARowGetsNoKeyFromADifferentTable) {
  // A table with other keys gives the menu those keys, and ids it lacks none.
  const std::vector<shortcutCommand> table = {{"save", "", "", "CmdOrCtrl+Shift+W"}};
  std::map<std::string, std::string> seen;
  // Builds a bar directly, with callbacks that do nothing, because only the items' data is
  // examined and nothing is clicked.
  for (const auto& row : rows(menuBar(
           table, [](const std::string&) {}, [] {}))) {
    if (row.kind.rfind("command", 0) == 0) seen[row.command] = row.accelerator;
  }
  // at() throws when the command is absent from the menu, so a missing item fails the test instead
  // of passing as one with an empty key.
  EXPECT_EQ(seen.at("save"), "CmdOrCtrl+Shift+W");
  EXPECT_EQ(seen.at("open"), "");
  EXPECT_EQ(seen.at("settings"), "");
}

TEST_F(MenuTest, EveryCommandItemSendsItsIdToTheMainWindowsPage) {
  for (const auto& menu : installed()) {
    for (const auto& item : menu.items) {
      // Separators and items with a standard role carry no command, so they send nothing to the
      // page.
      if (item.command.empty()) continue;
      // Without this the events of earlier clicks would pile up and the count of one below would
      // fail from the second item on.
      window->clearRecords();
      ASSERT_TRUE(shell.clickMenu(menu.label, item.label)) << item.label;
      const auto sent = window->events("menu-command");
      ASSERT_EQ(sent.size(), 1u) << item.label;
      // The payload is JSON, so the id arrives in quotes: save is sent as "save" with the quote
      // marks included.
      EXPECT_EQ(sent[0].payload, "\"" + item.command + "\"") << item.label;
    }
  }
}

TEST_F(MenuTest, AClickBringsTheWindowForwardBeforeThePageHearsIt) {
  struct Case {
    const char* what;
    bool hidden;
    bool minimised;
    std::vector<std::string> steps;
  } cases[] = {
      {"hidden by background mode", true, false, {"show", "focus", "emit menu-command"}},
      {"minimised", false, true, {"show", "restore", "focus", "emit menu-command"}},
      {"hidden and minimised", true, true, {"show", "restore", "focus", "emit menu-command"}},
      {"already in front", false, false, {"show", "focus", "emit menu-command"}},
  };
  // The cases share one window. The minimised state is set for each of them, while visibility
  // carries over: the previous click has already shown the window, so only the hidden cases call
  // hide().
  for (const auto& c : cases) {
    if (c.hidden) window->hide();
    window->setMinimised(c.minimised);
    // Cleared after the window is put in its starting state, so that steps() holds only what the
    // click causes.
    window->clearRecords();
    // The shell's counter runs on across the cases, so only its increase is compared.
    const int shownBefore = shell.applicationShown();
    ASSERT_TRUE(shell.clickMenu("文件", "打开 Markdown\u2026")) << c.what;
    // The order is the point: the page gets the command last, once the window is in front, and
    // "restore" appears only for a minimised window.
    EXPECT_EQ(window->steps(), c.steps) << c.what;
    EXPECT_TRUE(window->visible()) << c.what;
    EXPECT_FALSE(window->isMinimised()) << c.what;
    EXPECT_EQ(shell.applicationShown(), shownBefore + 1) << c.what;
    const auto sent = window->events("menu-command");
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].payload, R"("open")") << c.what;
  }
}

TEST_F(MenuTest, WhereUpdatesCannotRunTheUpdateItemShowsTheSettingsThatSayWhy) {
  window->hide();
  window->clearRecords();
  // This build cannot update itself: no update window, the page's command.
  ASSERT_TRUE(shell.clickMenu("帮助", "检查更新\u2026"));
  // An update started by the click could run on a task, so the check for no update window waits
  // until the tasks are done.
  tasks::waitIdle();
  EXPECT_TRUE(shell.updateWindows().empty());
  EXPECT_TRUE(window->visible());
  const auto sent = window->events("menu-command");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, R"("updates")");
}

TEST_F(MenuTest, PrintingHandsTheMainWindowsPageToTheShellEvenWhileHidden) {
  window->hide();
  window->clearRecords();
  reader().PrintDocument();
  EXPECT_EQ(window->printRequests(), 1);
  EXPECT_EQ(window->steps(), std::vector<std::string>{"print"}) << "the window stays hidden";
  // Printing goes straight to the shell; the page is sent no event for it.
  EXPECT_TRUE(window->events().empty());
}

TEST_F(MenuTest, RevealingShowsTheCurrentFileOrSaysWhyNot) {
  struct Case {
    const char* what;
    bool open;
    bool removeAfterOpening;
    std::string error;  // empty: success
  } cases[] = {
      {"no document", false, false, "请先保存或打开本地文档"},
      {"the open file", true, false, ""},
      {"the file deleted after opening", true, true, "文件不存在"},
  };
  int n = 0;
  // The row without a document has to come first, since nothing closes the document that a later
  // row opens.
  for (const auto& c : cases) {
    std::string path;
    if (c.open) {
      // The number gives each opening row a file of its own, note-1.md and then note-2.md, so the
      // deleted file is never the one an earlier row revealed.
      path = dir.write("note-" + std::to_string(++n) + ".md", "# 标题\n");
      ASSERT_TRUE(reader().openPath(path).ok()) << c.what;
      // Deleted only after opening succeeded, so the reader has a current document whose file is
      // gone.
      if (c.removeAfterOpening) std::filesystem::remove(path);
    }
    const auto revealedBefore = shell.revealedPaths().size();
    const Status status = reader().RevealFile();
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.what << ": " << status.message();
      EXPECT_EQ(shell.revealedPaths().size(), revealedBefore + 1) << c.what;
      EXPECT_EQ(shell.revealedPaths().back(), path) << c.what;
    } else {
      EXPECT_FALSE(status.ok()) << c.what;
      EXPECT_EQ(status.message(), c.error) << c.what;
      // Paths revealed by earlier rows stay recorded, so a refused reveal is one that leaves the
      // count unchanged.
      EXPECT_EQ(shell.revealedPaths().size(), revealedBefore) << c.what << ": nothing opened";
    }
  }
}

TEST_F(MenuTest, PrintAndRevealAreBoundToThePage) {
  struct Case {
    std::string name;
    bool ok;
    std::string payload;
  } cases[] = {
      {"Reader.PrintDocument", true, "null"},
      {"Reader.RevealFile", false, "请先保存或打开本地文档"},
  };
  for (const auto& c : cases) {
    // The promise carries the answer back to the test's thread. The handler is started on the UI
    // thread, but the wait for its answer happens outside that thread, which stays free meanwhile.
    std::promise<std::pair<bool, std::string>> answer;
    shell.runOnUiThreadAndWait([&] {
      shell.callHandler()(c.name, "[]", {window}, [&](bool ok, std::string payload) {
        answer.set_value({ok, std::move(payload)});
      });
    });
    const auto [ok, payload] = answer.get_future().get();
    EXPECT_EQ(ok, c.ok) << c.name << " " << payload;
    // An operation without a result answers "null" on success; a failure answers with the bare
    // message, not quoted as JSON.
    EXPECT_EQ(payload, c.payload) << c.name;
  }
  // Only the first row prints, so exactly one request must have reached the window through the
  // bridge.
  EXPECT_EQ(window->printRequests(), 1);
}

// Modifiers keep the order they were written in: "Shift+CmdOrCtrl+Z" gives "<Shift><Primary>z".
// Letters become lower case and punctuation takes its key name, such as comma. Plus yields two
// spellings, so the key also works where plus shares a key with the equals sign.
TEST(GtkAcceleratorTest, TheMenusKeysInGtksSpelling) {
  struct Case {
    const char* ours;
    std::vector<std::string> theirs;
  } cases[] = {
      {"CmdOrCtrl+S", {"<Primary>s"}},
      {"CmdOrCtrl+Shift+S", {"<Primary><Shift>s"}},
      {"CmdOrCtrl+Shift+O", {"<Primary><Shift>o"}},
      {"CmdOrCtrl+,", {"<Primary>comma"}},
      {"CmdOrCtrl+Plus", {"<Primary>plus", "<Primary>equal"}},
      {"CmdOrCtrl+-", {"<Primary>minus"}},
      {"CmdOrCtrl+0", {"<Primary>0"}},
      {"Shift+CmdOrCtrl+Z", {"<Shift><Primary>z"}},
      {"Shift+Alt+CmdOrCtrl+V", {"<Shift><Alt><Primary>v"}},
      {"Ctrl+F", {"<Control>f"}},
      {"F11", {"F11"}},
      {"Alt+Left", {"<Alt>Left"}},
      {"Alt+Right", {"<Alt>Right"}},
      {"Cmd+Q", {}},
      {"Ctrl+Cmd+F", {}},
      {"", {}},
      {"CmdOrCtrl+", {}},
      {"CmdOrCtrl+Pagedown", {}},
  };
  // An empty list means GTK gets no key: this holds for combinations with Cmd, for an empty
  // string, for a missing key after the last plus and for an unknown key name.
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::gtkAccelerators(c.ours), c.theirs) << c.ours;
}

}  // namespace
}  // namespace nolu
