// The inotify file watcher: what counts as a change, batching, removal, stop.
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "fixtures.h"
#include "shell/watch/inotify_watcher.h"

namespace nolu::shell {
namespace {

using nolu::testing::TempDir;
using namespace std::chrono_literals;

std::unique_ptr<FileWatcher> watch(const std::string& path) {
  auto w = watchWithInotify(path, WatchOptions{});
  EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.message());
  return w.ok() ? std::move(w).value() : nullptr;
}

// Runs next() on a task and gives its future.
std::future<Result<ChangeBatch>> nextAsync(FileWatcher& w, std::stop_token stop = {}) {
  return std::async(std::launch::async, [&w, stop] { return w.next(stop); });
}

TEST(WatcherTest, InPlaceWritesAndRenamesOverTheFileAreChanges) {
  TempDir dir;
  const auto path = dir.write("w.md", "a");
  auto w = watch(path);
  ASSERT_TRUE(w);

  dir.write("w.md", "b");
  auto first = w->next({});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->paths, std::vector<std::string>{path});

  dir.replace("w.md", "c");
  auto second = w->next({});
  ASSERT_TRUE(second.ok()) << "a rename over the file ended the watch";
}

TEST(WatcherTest, OtherFilesInTheFolderAreIgnored) {
  TempDir dir;
  const auto path = dir.write("w.md", "a");
  auto w = watch(path);
  std::stop_source stop;
  auto pending = nextAsync(*w, stop.get_token());
  dir.write("other.md", "x");
  dir.write("w.md.swp", "x");
  EXPECT_EQ(pending.wait_for(700ms), std::future_status::timeout);
  dir.write("w.md", "changed");
  ASSERT_EQ(pending.wait_for(3s), std::future_status::ready);
  EXPECT_TRUE(pending.get().ok());
}

TEST(WatcherTest, ABurstOfWritesIsOneBatch) {
  TempDir dir;
  const auto path = dir.write("w.md", "a");
  auto w = watch(path);
  for (int i = 0; i < 5; ++i) dir.write("w.md", std::string(i + 1, 'x'));
  ASSERT_TRUE(w->next({}).ok());
  std::stop_source stop;
  auto more = nextAsync(*w, stop.get_token());
  EXPECT_EQ(more.wait_for(600ms), std::future_status::timeout) << "the burst gave a second batch";
  stop.request_stop();
  EXPECT_FALSE(more.get().ok());
}

TEST(WatcherTest, AStreamOfWritesStillDeliversBatchesWhileItLasts) {
  TempDir dir;
  const auto path = dir.write("w.md", "a");
  auto w = watch(path);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing && i < 100; ++i) {  // about three seconds of writes every 30 ms
      dir.write("w.md", std::to_string(i));
      std::this_thread::sleep_for(30ms);
    }
  });
  // The debounce alone would wait for the stream to end; the maximum delay
  // delivers a batch while it goes on.
  auto batch = nextAsync(*w);
  const bool during = batch.wait_for(2s) == std::future_status::ready;
  writing = false;
  writer.join();
  EXPECT_TRUE(during);
  EXPECT_TRUE(batch.get().ok());
}

TEST(WatcherTest, AFileRemovedAndWrittenAgainIsStillFollowed) {
  TempDir dir;
  const auto path = dir.write("w.md", "a");
  auto w = watch(path);
  std::filesystem::remove(path);
  auto removed = w->next({});
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_EQ(removed->paths, std::vector<std::string>{path});
  // The folder is watched for the name: the file coming back is a change,
  // and so is every write after it.
  dir.write("w.md", "again");
  auto back = w->next({});
  ASSERT_TRUE(back.ok()) << back.message();
  dir.replace("w.md", "later");
  auto later = w->next({});
  ASSERT_TRUE(later.ok()) << later.message();
}

TEST(WatcherTest, RemovingTheFolderEndsTheWatch) {
  TempDir dir;
  const auto path = dir.write("sub/w.md", "a");
  auto w = watch(path);
  std::filesystem::remove_all(dir / "sub");
  ASSERT_TRUE(w->next({}).ok());
  EXPECT_FALSE(w->next({}).ok());
  // A folder made again under the same name is another folder.
  dir.write("sub/w.md", "again");
  EXPECT_FALSE(w->next({}).ok());
}

TEST(WatcherTest, StopEndsAWaitAtOnce) {
  TempDir dir;
  const auto path = dir.write("w.md", "a");
  auto w = watch(path);
  std::stop_source stop;
  auto pending = nextAsync(*w, stop.get_token());
  stop.request_stop();
  ASSERT_EQ(pending.wait_for(3s), std::future_status::ready);
  EXPECT_FALSE(pending.get().ok());

  auto after = nextAsync(*w);
  w->stop();
  ASSERT_EQ(after.wait_for(3s), std::future_status::ready);
  EXPECT_FALSE(after.get().ok());
}

TEST(WatcherTest, AMissingFolderCannotBeWatched) {
  TempDir dir;
  auto w = watchWithInotify(dir / "none/w.md", WatchOptions{});
  EXPECT_FALSE(w.ok());
}

}  // namespace
}  // namespace nolu::shell
