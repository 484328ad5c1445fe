// The window's lifecycle on the testing shell: background mode's stored
// choice, the tray and its menu, and what closing the window and quitting do
// in each state.
#include <png.h>

#include <filesystem>
#include <future>
#include <thread>

#include "base/tasks.h"
#include "fixtures.h"
#include "reader/tray_icon.h"

namespace nolu {
namespace {

using testing::AppFixture;
using testing::readFile;
using testing::TempDir;

// Runs a whole Application on the testing shell and checks how background mode, the tray and the
// window's visibility depend on one another. Tests about starting build a Started on a config
// folder they prepared, because the stored choice takes effect during the start; the DesktopTest
// cases switch the mode on a running application through its Reader. Results are read back from
// the shell's trays, the window's events and messages, and the preferences file. Work that ends on
// another thread is waited for before it is checked.
const shell::PageSource kNoPage = [](std::string_view) -> const shell::PageFile* {
  return nullptr;
};

// An application started on a config directory prepared by the test.
struct Started {
  // The config folder is set before the Application exists, so no read of the preferences can miss
  // it. Both waits come before the constructor returns, so a test can check the mode, the tray and
  // the notices at once without a race.
  explicit Started(const TempDir& config) {
    shell.setConfigDir(config.path());
    application = std::make_unique<Application>(shell, kNoPage);
    application->start();
    shell.start();
    application->windowReady().wait();
    application->modeRestored().wait();
    window = shell.window();
  }
  // The Reader is closed first, then running tasks are left to finish, and only then is the
  // application freed. Freed earlier, it could still be in use by a task.
  ~Started() {
    application->reader().close();
    tasks::waitIdle();
    application.reset();
  }
  Reader& reader() { return application->reader(); }

  // Declared before the application, so it is destroyed after it; the Application is built on this
  // shell.
  shell::testing::TestApp shell;
  std::unique_ptr<Application> application;
  // Borrowed from the shell and not freed here. It is null until the constructor has seen the
  // window become ready.
  shell::testing::TestWindow* window = nullptr;
};

// Each row gets a fresh folder and a fresh application. A missing file or a null flag means the
// default, on, which is then written out; a file that cannot be understood means off, with one
// notice, and its bytes stay as they were.
TEST(DesktopStartTest, TheStoredChoiceDecidesTheModeAtStart) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // none: no file
    bool background;
    bool notice;
    std::optional<std::string> fileAfter;  // none: as stored
  } cases[] = {
      {"first start", std::nullopt, true, false, R"({"background":true})"},
      {"off", R"({"background":false})", false, false, std::nullopt},
      {"on", R"({"background":true})", true, false, std::nullopt},
      {"key in capitals", R"({"BACKGROUND":false})", false, false, std::nullopt},
      {"null keeps the default", R"({"background":null})", true, false, R"({"background":true})"},
      {"other keys ignored", R"({"theme":"dark","Background":false})", false, false, std::nullopt},
      {"not JSON", "{background:", false, true, std::nullopt},
      {"not an object", "[true]", false, true, std::nullopt},
      {"not a flag", R"({"background":"yes"})", false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir config;
    const std::string file = config / "Nolu/preferences.json";
    if (c.stored) config.write("Nolu/preferences.json", *c.stored);
    Started app(config);
    EXPECT_EQ(app.reader().BackgroundMode(), c.background) << c.what;
    EXPECT_EQ(app.shell.liveTrays(), c.background ? 1 : 0) << c.what;
    EXPECT_EQ(app.window->events("notice").size(), c.notice ? 1u : 0u) << c.what;
    // The expected text is fileAfter if the row has one, else what was stored. The row "off" has
    // no fileAfter, so {"background":false} must still be there; "first start" stored nothing and
    // expects the default written out.
    EXPECT_EQ(readFile(file), c.fileAfter.value_or(c.stored.value_or(""))) << c.what;
  }
}

// The folder holds no preferences, so the application starts in background mode and the tray is
// there without being asked for.
TEST(DesktopStartTest, TheTrayShowsTheBookWithItsTooltipAndMenu) {
  TempDir config;
  Started app(config);
  const auto trays = app.shell.trays();
  ASSERT_EQ(trays.size(), 1u);
  const auto& options = trays[0].options;
  EXPECT_EQ(options.tooltip, "静笺 Nolu");
  EXPECT_TRUE(options.templateIcon);
  EXPECT_EQ(options.icon, trayIcon());
  std::vector<std::string> labels;
  // A separator is recorded as a dash, so that its place between the entries is checked along with
  // their order.
  for (const auto& item : options.menu) labels.push_back(item.separator ? "—" : item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"打开 Nolu", "打开 Markdown…", "—", "退出 Nolu"}));
}

// The bytes are decoded with libpng and compared pixel by pixel with a drawing rule, so the check
// does not depend on how the PNG was compressed.
TEST(DesktopIconTest, TheTrayIconIsTheOutlineOfAnOpenBook) {
  const std::string bytes = trayIcon();
  png_image image{};
  // libpng's simplified reader refuses an image whose version has not been set beforehand.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  // Set after the header is read, which fills in the format, and before the buffer is sized from
  // it: 32 * 32 pixels of 4 bytes make 4096.
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  // Two strokes across, rows 5-6 and 25-26 over columns 4 to 27, and three down, columns 4-5,
  // 15-16 and 26-27 over rows 5 to 26. All are two pixels thick.
  auto inBook = [](int column, int row) {
    const bool edgeRow = row == 5 || row == 6 || row == 25 || row == 26;
    const bool edgeColumn =
        column == 4 || column == 5 || column == 26 || column == 27 || column == 15 || column == 16;
    return (edgeRow && column >= 4 && column <= 27) || (edgeColumn && row >= 5 && row <= 26);
  };
  int painted = 0;
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 32; ++column) {
      // Four bytes a pixel, row after row: column 4 of row 5 starts at (5 * 32 + 4) * 4 = 656.
      const unsigned char* p = &pixels[(row * 32 + column) * 4];
      if (inBook(column, row)) {
        ++painted;
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                  (std::array<int, 4>{92, 112, 81, 255}))
            << column << "," << row;
      } else {
        // Outside the strokes only the alpha counts; the colour of a fully transparent pixel is
        // not checked.
        EXPECT_EQ(p[3], 0) << column << "," << row;
      }
    }
  }
  // Four full rows of 24 make 96. The six columns add only rows 7 to 24, 18 each, since their ends
  // lie in the rows already counted: 96 + 108 = 204.
  EXPECT_EQ(painted, 4 * 24 + 6 * 18);
}

class DesktopTest : public AppFixture {
 protected:
  std::string preferences() { return readFile(config / "Nolu/preferences.json"); }
};

// Both threads wait on one shared future, so the two calls start as close together as the test can
// manage. Whichever comes second must succeed without making another tray.
TEST_F(DesktopTest, EnablingTwiceAtOnceMakesOneTray) {
  ASSERT_TRUE(reader().SetBackgroundMode(false).ok());
  ASSERT_EQ(shell.liveTrays(), 0);
  // Trays recorded before the race are counted here, so the check below measures only what the two
  // calls added.
  const auto before = shell.trays().size();
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  auto a = std::async(std::launch::async, [&] {
    start.wait();
    return reader().SetBackgroundMode(true);
  });
  auto b = std::async(std::launch::async, [&] {
    start.wait();
    return reader().SetBackgroundMode(true);
  });
  go.set_value();
  EXPECT_TRUE(a.get().ok());
  EXPECT_TRUE(b.get().ok());
  EXPECT_EQ(shell.trays().size(), before + 1);
  EXPECT_EQ(shell.liveTrays(), 1);
  EXPECT_EQ(preferences(), R"({"background":true})");
}

// Enabling needs both a tray and a stored choice. Each is made to fail in turn, and either failure
// must leave the mode off with an error returned.
TEST_F(DesktopTest, AFailedWriteWhileEnablingLeavesNoTrayAndTheModeOff) {
  ASSERT_TRUE(reader().SetBackgroundMode(false).ok());
  // The preferences file's folder cannot be made: a file stands in its way.
  dir.write("blocker", "a file");
  reader().setPreferencePath(dir / "blocker/preferences.json");
  const Status enabled = reader().SetBackgroundMode(true);
  EXPECT_FALSE(enabled.ok());
  EXPECT_FALSE(enabled.message().empty());
  EXPECT_FALSE(reader().BackgroundMode());
  EXPECT_EQ(shell.liveTrays(), 0);
  // A tray that cannot be made changes nothing either.
  reader().setPreferencePath("");
  shell.failTraysWith("没有托盘");
  const Status noTray = reader().SetBackgroundMode(true);
  ASSERT_FALSE(noTray.ok());
  EXPECT_EQ(noTray.message(), "没有托盘");
  EXPECT_FALSE(reader().BackgroundMode());
  // Still the choice stored by the first call of this test; neither failed attempt replaced it.
  EXPECT_EQ(preferences(), R"({"background":false})");
}

TEST_F(DesktopTest, TurningTheModeOffShowsAHiddenWindowAndRemovesTheTray) {
  ASSERT_TRUE(reader().BackgroundMode());
  window->hide();
  ASSERT_TRUE(reader().SetBackgroundMode(false).ok());
  EXPECT_TRUE(window->visible());
  EXPECT_EQ(shell.liveTrays(), 0);
  EXPECT_EQ(preferences(), R"({"background":false})");
  // Setting what is already set touches nothing.
  std::filesystem::remove(config / "Nolu/preferences.json");
  ASSERT_TRUE(reader().SetBackgroundMode(false).ok());
  EXPECT_FALSE(std::filesystem::exists(config / "Nolu/preferences.json"));
}

// Only background mode together with a tray host hides the window, and then without a question
// even when there are edits. In the other states a clean window may close, and a dirty one asks
// first.
TEST_F(DesktopTest, ClosingTheWindowInEachState) {
  struct Case {
    const char* what;
    bool background;
    bool tray;  // a tray host on the desktop
    bool dirty;
    // The index of the button pressed: 0 cancels and 1 discards. None also means that no question
    // may appear.
    std::optional<int> answer;  // the question's answer, when asked
    bool prevented;
    bool visibleAfter;
  } cases[] = {
      {"background on, edits", true, true, true, std::nullopt, true, false},
      {"background off, clean", false, true, false, std::nullopt, false, true},
      {"background off, edits kept", false, true, true, 0, true, true},
      {"background off, edits discarded", false, true, true, 1, false, true},
      // Without a tray host nothing could bring a hidden window back.
      {"background on, no tray, clean", true, false, false, std::nullopt, false, true},
      {"background on, no tray, edits kept", true, false, true, 0, true, true},
      {"background on, no tray, edits discarded", true, false, true, 1, false, true},
  };
  for (const auto& c : cases) {
    shell.setTrayAvailable(c.tray);
    ASSERT_TRUE(reader().SetBackgroundMode(c.background).ok()) << c.what;
    // An earlier row may have left the window hidden, so it is shown again before the records are
    // cleared.
    window->show();
    reader().SetDirty(c.dirty);
    window->clearRecords();
    if (c.answer) window->queueMessage(*c.answer);
    // True means the close was held back. When it is let through, the testing window stays usable,
    // which is why one window serves all the rows.
    EXPECT_EQ(window->askToClose(), c.prevented) << c.what;
    EXPECT_EQ(window->messagesShown().size(), c.answer ? 1u : 0u) << c.what;
    EXPECT_EQ(window->visible(), c.visibleAfter) << c.what;
  }
}

TEST_F(DesktopTest, ATrayHostComingAndGoingIsToldToThePageAndBringsAHiddenWindowBack) {
  ASSERT_TRUE(reader().BackgroundMode());
  EXPECT_TRUE(reader().TrayAvailable());
  window->hide();
  window->clearRecords();
  shell.setTrayAvailable(false);
  EXPECT_FALSE(reader().TrayAvailable());
  // The availability flag is checked at once, but the window only after the running tasks have
  // finished.
  tasks::waitIdle();
  EXPECT_TRUE(window->visible()) << "a hidden window comes back when the tray goes";
  shell.setTrayAvailable(true);
  const auto told = window->events("tray-availability");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].payload, "false");
  EXPECT_EQ(told[1].payload, "true");
  // The host is back: closing hides again.
  EXPECT_TRUE(window->askToClose());
  EXPECT_FALSE(window->visible());
}

TEST_F(DesktopTest, QuittingWithEditsInAHiddenWindowAsksOverTheShownWindow) {
  ASSERT_TRUE(reader().BackgroundMode());
  const auto path = dir.write("edited.md", "text");
  ASSERT_TRUE(reader().openPath(path).ok());
  reader().SetDirty(true);
  const std::string key = reader().Current()->RecoveryKey;
  // Gives the quit a stored draft to keep or discard, filed under the open document's key.
  ASSERT_TRUE(reader().SyncRecovery(key, "edited.md", "unsaved", true).ok());
  window->hide();

  window->queueMessage(0);  // "取消"
  shell.quit();
  // An empty step run on the UI thread and waited for, so that what the quit does there is over
  // before the checks.
  shell.runOnUiThreadAndWait([] {});
  EXPECT_TRUE(window->visible()) << "shown for the question, and still shown after it";
  EXPECT_EQ(window->messagesShown().size(), 1u);
  ASSERT_TRUE(reader().RecoveryDrafts().ok());
  EXPECT_EQ(reader().RecoveryDrafts()->size(), 1u) << "declining keeps the draft";
  // Closing still hides: the quit did not start.
  EXPECT_TRUE(window->askToClose());

  window->queueMessage(1);  // "放弃更改"
  shell.quit();
  shell.runOnUiThreadAndWait([] {});
  EXPECT_TRUE(reader().RecoveryDrafts()->empty()) << "the quit discarded the draft";
  EXPECT_FALSE(window->askToClose()) << "once quitting, closes pass unasked";
  EXPECT_FALSE(reader().openPath(path).ok()) << "the Reader is closed";
}

TEST_F(DesktopTest, TheTrayMenuShowsTheWindowOpensAndQuits) {
  window->hide();
  ASSERT_TRUE(shell.clickTray("打开 Nolu"));
  EXPECT_TRUE(window->visible());

  window->hide();
  // Hidden and minimised together, so the menu entry has to undo both.
  window->setMinimised(true);
  window->clearRecords();
  ASSERT_TRUE(shell.clickTray("打开 Markdown…"));
  EXPECT_TRUE(window->visible());
  EXPECT_FALSE(window->isMinimised());
  const auto commands = window->events("menu-command");
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].payload, R"("open")");

  ASSERT_TRUE(shell.clickTray("退出 Nolu"));
  shell.runOnUiThreadAndWait([] {});
  // The file has just been written, so the refusal comes from the closed Reader and not from a
  // missing file.
  EXPECT_FALSE(reader().openPath(dir.write("after.md", "x")).ok());
}

}  // namespace
}  // namespace nolu
