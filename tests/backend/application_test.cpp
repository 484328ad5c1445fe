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
  // An empty drop comes first and must add nothing. In the second drop only a.md and b.md exist,
  // so opening past the first path would publish b.md as well.
  window->dropFiles({});
  window->dropFiles({a, b, dir / "c.md"});
  ASSERT_FALSE(waitForDocument(1).is_null());
  // The wait above ends at the first document; settling before the count gives a second one time
  // to show up.
  settle();
  const auto published = documentsPublished();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["path"], a);
}

TEST_F(ApplicationTest, ADroppedFileThatFailsBecomesANotice) {
  // notes.txt is never created, yet the expected notice is about the file type: that refusal comes
  // ahead of any complaint about a missing file.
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
      {"nolu://localhost/#md-intro", false},
      {"http://nolu.localhost/#top", false},
      {"nolu://localhost/other.html", true},
      {"nolu://localhost#x", true},
      {"NOLU://localhost/#x", true},
      {"http://nolu.localhost.evil/#x", true},
      {"https://example.org/", true},
      {"javascript:alert(1)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(window->navigate(c.url), c.prevented) << c.url;
  // Every prevented navigation went to OpenExternal: the web links reached the
  // system, the others became notices.
  ASSERT_TRUE(window->waitForEvents("notice", 4));
  // The four notices can be in while a task that opens a web link still runs, so the list is read
  // only once the tasks are idle.
  tasks::waitIdle();
  auto external = shell.externalUrls();
  std::sort(external.begin(), external.end());  // each ran on a task of its own
  EXPECT_EQ(external, (std::vector<std::string>{"http://nolu.localhost.evil/#x", "https://example.org/"}));
  // Counted again after the tasks end, so a late fifth notice fails too: six prevented URLs make
  // two web links and four notices.
  EXPECT_EQ(window->events("notice").size(), 4u);
}

TEST_F(ApplicationTest, QuitClosesTheReader) {
  shell.quit();
  std::promise<void> ran;
  // Waiting for a function posted after quit() lets the UI thread get through the work queued
  // before it; without that, openPath could run ahead of the close.
  shell.runOnUiThread([&] { ran.set_value(); });
  ran.get_future().wait();
  // The file exists and is Markdown, so the refusal can only come from the closed reader.
  auto result = reader().openPath(dir.write("q.md", "q"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "窗口已关闭");
}

TEST_F(ApplicationTest, TheBridgeRunsBoundCallsOnTasksOfTheirOwn) {
  const auto path = dir.write("bridge.md", "<b>&</b>");
  ASSERT_TRUE(reader().openPath(path).ok());
  // The answer may arrive on another thread and writes through a reference to this local, so get()
  // has to return before the test ends.
  std::promise<std::pair<bool, std::string>> answer;
  shell.callHandler()("Reader.Current", "[]", {window},
                      [&](bool ok, std::string payload) { answer.set_value({ok, std::move(payload)}); });
  const auto [ok, payload] = answer.get_future().get();
  ASSERT_TRUE(ok);
  const auto doc = nlohmann::json::parse(payload);
  EXPECT_EQ(doc["markdown"], "<b>&</b>");
  EXPECT_NE(payload.find("\\u003cb\\u003e\\u0026"), std::string::npos) << payload;
}

// A file handed over before the window exists opens once it does.
TEST(ApplicationStartTest, AFileHandedOverBeforeTheWindowOpensWhenItExists) {
  TempDir config, dir;
  const auto path = dir.write("early.md", "early");
  shell::testing::TestApp shell;
  shell.setConfigDir(config.path());
  Application application(shell, [](std::string_view) -> const shell::PageFile* { return nullptr; });
  application.start();
  // The open-file listener runs before the UI loop (and so the window) starts.
  std::thread handOver([&] { shell.openFile(path); });
  // Gives the other thread time to reach the listener while there is still no window.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(application.windowReady().released());
  shell.start();
  handOver.join();
  application.windowReady().wait();
  auto* window = shell.window();
  ASSERT_TRUE(window->waitForEvents("document-changed", 1));
  EXPECT_EQ(window->title(), "early.md — 静笺");
  // Closing and draining come before the locals go away, so no task outlives the application or
  // its folders.
  application.reader().close();
  tasks::waitIdle();
}

}  // namespace
}  // namespace nolu
