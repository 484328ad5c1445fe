// The start-up wiring on the testing shell: window options, the open-file,
// file-drop, title and navigation listeners, quit, and the bound bridge.
#include <algorithm>
#include <filesystem>
#include <future>

#include "fixtures.h"

namespace nolu {
namespace {

using testing::AppFixture;
using testing::TempDir;

class ApplicationTest : public AppFixture {};

TEST_F(ApplicationTest, CreatesTheWindowWithItsOptions) {
  EXPECT_EQ(shell.name(), "Nolu");
  const auto& o = window->options();
  EXPECT_EQ(o.title, "静笺 · Nolu");
  EXPECT_EQ(o.pagePath, "/");
  EXPECT_EQ(o.width, 1000);
  EXPECT_EQ(o.height, 760);
  EXPECT_EQ(o.minWidth, 540);
  EXPECT_EQ(o.minHeight, 420);
  EXPECT_TRUE(o.titleBarHidden);
  EXPECT_EQ(o.titleBarHeight, 56);
  EXPECT_EQ(o.lightBackground, "#f8f7f4");
  EXPECT_EQ(o.darkBackground, "#191c1a");
  EXPECT_EQ(reader().window(), window);
}

TEST_F(ApplicationTest, DroppingFilesOpensOnlyTheFirst) {
  const auto a = dir.write("a.md", "a");
  const auto b = dir.write("b.md", "b");
  window->dropFiles({});
  window->dropFiles({a, b, dir / "c.md"});
  ASSERT_FALSE(waitForDocument(1).is_null());
  settle();
  const auto published = documentsPublished();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["path"], a);
}

TEST_F(ApplicationTest, ADroppedFileThatFailsBecomesANotice) {
  window->dropFiles({dir / "notes.txt"});
  ASSERT_TRUE(window->waitForEvents("notice", 1));
  EXPECT_EQ(window->events("notice")[0].payload,
            "\"请选择 Markdown 文件（.md、.markdown、.mdown 或 .mkd）\"");
}

TEST_F(ApplicationTest, TheWindowTitleStaysTheBackendsOwn) {
  EXPECT_TRUE(window->changePageTitle());
  EXPECT_TRUE(window->titles().empty());
}

TEST_F(ApplicationTest, NavigationStaysInThePageOnlyForFragmentsOfItsRoot) {
  struct Case {
    const char* url;
    bool prevented;
  } cases[] = {
      {"nolu://localhost/#md-intro", false}, {"http://nolu.localhost/#top", false},
      {"nolu://localhost/other.html", true}, {"nolu://localhost#x", true},
      {"NOLU://localhost/#x", true},         {"http://nolu.localhost.evil/#x", true},
      {"https://example.org/", true},        {"javascript:alert(1)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(window->navigate(c.url), c.prevented) << c.url;
  // Every prevented navigation went to OpenExternal: the web links reached the
  // system, the others became notices.
  ASSERT_TRUE(window->waitForEvents("notice", 4));
  tasks::waitIdle();
  auto external = shell.externalUrls();
  std::sort(external.begin(), external.end());  // each ran on a task of its own
  EXPECT_EQ(external,
            (std::vector<std::string>{"http://nolu.localhost.evil/#x", "https://example.org/"}));
  EXPECT_EQ(window->events("notice").size(), 4u);
}

TEST_F(ApplicationTest, QuitClosesTheReader) {
  shell.quit();
  std::promise<void> ran;
  shell.runOnUiThread([&] { ran.set_value(); });
  ran.get_future().wait();
  auto result = reader().openPath(dir.write("q.md", "q"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "窗口已关闭");
}

TEST_F(ApplicationTest, TheBridgeRunsBoundCallsOnTasksOfTheirOwn) {
  const auto path = dir.write("bridge.md", "<b>&</b>");
  ASSERT_TRUE(reader().openPath(path).ok());
  std::promise<std::pair<bool, std::string>> answer;
  shell.callHandler()("Reader.Current", "[]", {window}, [&](bool ok, std::string payload) {
    answer.set_value({ok, std::move(payload)});
  });
  const auto [ok, payload] = answer.get_future().get();
  ASSERT_TRUE(ok);
  const auto doc = nlohmann::json::parse(payload);
  EXPECT_EQ(doc["markdown"], "<b>&</b>");
  EXPECT_NE(payload.find("\\u003cb\\u003e\\u0026"), std::string::npos) << payload;
}

// The page's window controls go through the same table and dispatch as the
// Reader's operations, and act on the window whose page calls.
TEST_F(ApplicationTest, WindowControlsActOnTheCallingWindow) {
  auto call = [&](const char* name, shell::Window* from) {
    std::promise<std::pair<bool, std::string>> answer;
    shell.callHandler()(name, "[]", {from}, [&](bool ok, std::string payload) {
      answer.set_value({ok, std::move(payload)});
    });
    return answer.get_future().get();
  };
  EXPECT_EQ(call("Window.IsMaximized", window), std::make_pair(true, std::string("false")));
  EXPECT_EQ(call("Window.ToggleMaximize", window), std::make_pair(true, std::string("null")));
  EXPECT_EQ(call("Window.IsMaximized", window), std::make_pair(true, std::string("true")));
  EXPECT_TRUE(call("Window.Minimize", window).first);
  EXPECT_TRUE(call("Window.ToggleFullScreen", window).first);
  EXPECT_EQ(window->controls(),
            (std::vector<std::string>{"toggleMaximised", "minimise", "toggleFullScreen"}));
  EXPECT_EQ(call("Window.Minimize", nullptr), std::make_pair(false, std::string("窗口已关闭")));
  // The title stays the backend's: the page has no control for it.
  EXPECT_EQ(call("Window.SetTitle", window),
            std::make_pair(false, std::string("未知的调用：Window.SetTitle")));
}

// The page's colours reach the window: its menu bar and dialogs follow them.
TEST_F(ApplicationTest, ThePageColoursReachTheWindow) {
  auto call = [&](const std::string& scheme) {
    std::promise<std::pair<bool, std::string>> answer;
    shell.callHandler()("Window.SetColorScheme", nlohmann::json::array({scheme}).dump(), {window},
                        [&](bool ok, std::string payload) {
                          answer.set_value({ok, std::move(payload)});
                        });
    return answer.get_future().get();
  };
  for (const char* scheme : {"dark", "light", "system"}) {
    EXPECT_EQ(call(scheme), std::make_pair(true, std::string("null"))) << scheme;
  }
  EXPECT_EQ(call("sepia"), std::make_pair(false, std::string("未知的配色：sepia")));
  EXPECT_EQ(window->controls(), (std::vector<std::string>{"colorScheme:dark", "colorScheme:light",
                                                          "colorScheme:system"}));
}

// The page's own alert and confirm are the app's message boxes, worded by the
// backend: titled 静笺, the question's sentence as the message, and the
// confirming button named by the action asked about.
TEST_F(ApplicationTest, ThePagesQuestionsAreTheAppsMessageBoxes) {
  struct Case {
    shell::PageDialogKind kind;
    std::string text;
    std::string message, detail;
    std::vector<std::string> buttons;
  };
  using enum shell::PageDialogKind;
  const std::vector<Case> cases = {
      {question,
       "删除“周报.md”的恢复副本？此操作不删除原文件。",
       "删除“周报.md”的恢复副本？",
       "此操作不删除原文件。",
       {"取消", "删除"}},
      {question,
       "清空全部阅读进度？原文件和最近文档记录会保留。",
       "清空全部阅读进度？",
       "原文件和最近文档记录会保留。",
       {"取消", "清空"}},
      {question,
       "加载磁盘版本将放弃当前未保存的修改，是否继续？",
       "加载磁盘版本将放弃当前未保存的修改，是否继续？",
       "",
       {"取消", "加载"}},
      {question,
       "部分图片未能加载，导出将保留缺图说明。是否继续？",
       "是否继续？",
       "部分图片未能加载，导出将保留缺图说明。",
       {"取消", "继续"}},
      {question, "确认吗？", "确认吗？", "", {"取消", "确定"}},
      {notice, "已复制。", "已复制。", "", {"确定"}},
  };
  for (const auto& c : cases) {
    const auto box = window->pageDialog({c.kind, c.text});
    ASSERT_TRUE(box) << c.text;
    EXPECT_EQ(box->title, "静笺") << c.text;
    EXPECT_EQ(box->message, c.message) << c.text;
    EXPECT_EQ(box->detail, c.detail) << c.text;
    EXPECT_EQ(box->buttons, c.buttons) << c.text;
    EXPECT_EQ(box->defaultButton, 0) << c.text;
    EXPECT_EQ(box->cancelButton, 0) << c.text;
  }
}

// Quitting while bound calls and asset requests are still running: every call
// is answered, and nothing the tasks use is destroyed under them (checked by
// the sanitizers).
TEST(ApplicationQuitTest, QuittingWhileWorkRunsLetsItFinish) {
  for (int round = 0; round < 4; ++round) {
    TempDir config, dir;
    const auto path = dir.write("doc.md", "![a](a.png)");
    dir.write("a.png", std::string(64 * 1024, 'p'));
    std::atomic<int> answered{0}, served{0};
    int sent = 0, requested = 0;
    {
      shell::testing::TestApp shell;
      shell.setConfigDir(config.path());
      Application application(shell,
                              [](std::string_view) -> const shell::PageFile* { return nullptr; });
      application.start();
      std::thread running([&] { EXPECT_EQ(application.run(), 0); });
      application.windowReady().wait();
      auto* window = shell.window();
      auto opened = application.reader().openPath(path);
      ASSERT_TRUE(opened.ok());
      const std::string assetBase = (*opened.value()).AssetBase;
      const auto* assets = shell.scheme("localasset");
      ASSERT_NE(assets, nullptr);
      for (int i = 0; i < 60; ++i) {
        for (const char* name :
             {"Reader.Current", "Reader.Recent", "Reader.RecoveryDrafts", "Window.IsMaximized"}) {
          shell.callHandler()(name, "[]", {window}, [&](bool, std::string) { ++answered; });
          ++sent;
        }
        shell::SchemeRequest request;
        request.method = "GET";
        request.url = assetBase + "a.png";
        tasks::spawn([assets, request, &served] {
          auto response = (*assets)(request);
          char buffer[4096];
          if (response.body) {
            while (response.body->read(buffer, sizeof buffer) > 0) {
            }
          }
          ++served;
        });
        ++requested;
      }
      shell.quit();
      running.join();
      // run() has returned: the work still running when the loop ended is done.
      EXPECT_EQ(answered.load(), sent);
      EXPECT_EQ(served.load(), requested);
    }
  }
}

// The open-file path brings the window forward in one step: shown, restored
// when minimised, focused.
TEST_F(ApplicationTest, AFileHandedOverShowsTheWindow) {
  window->hide();
  ASSERT_FALSE(window->visible());
  shell.openFile(dir.write("shown.md", "shown"));
  ASSERT_TRUE(window->waitForEvents("document-changed", 1));
  EXPECT_TRUE(window->visible());
}

// A file handed over before the window exists opens once it does.
TEST(ApplicationStartTest, AFileHandedOverBeforeTheWindowOpensWhenItExists) {
  TempDir config, dir;
  const auto path = dir.write("early.md", "early");
  shell::testing::TestApp shell;
  shell.setConfigDir(config.path());
  Application application(shell,
                          [](std::string_view) -> const shell::PageFile* { return nullptr; });
  application.start();
  // The open-file listener runs before the UI loop (and so the window) starts.
  std::thread handOver([&] { shell.openFile(path); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(application.windowReady().released());
  shell.start();
  handOver.join();
  application.windowReady().wait();
  auto* window = shell.window();
  ASSERT_TRUE(window->waitForEvents("document-changed", 1));
  EXPECT_EQ(window->title(), "early.md — 静笺");
  application.reader().close();
  tasks::waitIdle();
}

}  // namespace
}  // namespace nolu
