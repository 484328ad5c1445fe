// Recent documents: the store on real files (exact bytes, lenient and damaged
// reading, the twelve-entry bound, missing entries) and the Reader's recent
// operations and recording at load on the testing shell.
#include "stores/recent.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "fixtures.h"

namespace nolu {
namespace {

using testing::AppFixture;
using testing::modeOf;
using testing::readFile;
using testing::TempDir;

namespace fs = std::filesystem;

// Exercises the recent list at two levels. The store tests write or add entries in a temporary
// file and compare list() with the stored bytes; the reader tests load documents and watch both
// that file and the system's own list, which the testing shell keeps. Adding or removing a path
// reads the whole file, changes the list and writes it back, so damage blocks both, while removing
// the empty path replaces the file without needing its contents. The last test runs loads and
// removals on two threads against the same file.
const std::regex kLocalTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$)");

std::vector<std::string> pathsOf(const std::vector<RecentDocument>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.Path);
  return out;
}

// A hand-written entry.
std::string entry(const std::string& path, const std::string& at = "2024-01-01T00:00:00Z") {
  // The result is one JSON object, ready to be joined with commas inside brackets. The fixed
  // default time lets a test tell an untouched entry from a renewed one.
  return json::encode(RecentDocument{path, fs::path(path).filename().string(), at, false});
}

class RecentStoreTest : public ::testing::Test {
 protected:
  // A failed read is recorded as a test failure and gives an empty list, so callers can compare
  // the result directly.
  std::vector<std::string> listed() {
    auto l = store.list();
    EXPECT_TRUE(l.ok()) << (l.ok() ? "" : l.message());
    return l.ok() ? pathsOf(*l) : std::vector<std::string>{};
  }

  TempDir tmp;
  // Neither folder exists at the start, so the first write has to create both. The members are
  // initialized in this order: the path needs tmp and the store needs the path.
  std::string file = tmp / "config/Nolu/recent.json";
  RecentStore store{file};
};

TEST_F(RecentStoreTest, TheFileIsCompactEscapedAndPrivate) {
  EXPECT_TRUE(listed().empty());  // no file yet
  // The name mixes characters special to HTML, the line separator U+2028, a control byte, a tab
  // and a byte that is not valid UTF-8.
  const std::string odd = "/docs/a<b>&c\xE2\x80\xA8\x01\t\xff.md";
  ASSERT_TRUE(store.add("/docs/plain.md").ok());
  ASSERT_TRUE(store.add(odd).ok());

  const std::string bytes = readFile(file);
  std::vector<std::string> stamps;
  // The times cannot be known beforehand, so they are read out of the file and put back into the
  // expected text; everything else is then compared byte for byte. The newest entry comes first,
  // so stamps[0] belongs to the odd name.
  const std::regex openedAt(R"re("openedAt":"([^"]*)")re");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), openedAt);
       it != std::sregex_iterator(); ++it) {
    stamps.push_back((*it)[1]);
  }
  ASSERT_EQ(stamps.size(), 2u) << bytes;
  for (const auto& s : stamps) EXPECT_TRUE(std::regex_match(s, kLocalTime)) << s;
  // The invalid byte 0xFF comes back as U+FFFD, written as its raw bytes EF BF BD, while the other
  // special characters become JSON escapes.
  const std::string escaped = "a\\u003cb\\u003e\\u0026c\\u2028\\u0001\\t\xEF\xBF\xBD.md";
  EXPECT_EQ(bytes,
            R"([{"path":"/docs/)" + escaped + R"(","name":")" + escaped + R"(","openedAt":")" +
                stamps[0] +
                R"(","missing":false},{"path":"/docs/plain.md","name":"plain.md","openedAt":")" +
                stamps[1] + R"(","missing":false}])");
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(tmp / "config"), 0700u);
  EXPECT_EQ(modeOf(tmp / "config/Nolu"), 0700u);
  // No temporary file stays behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp / "config/Nolu"))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"recent.json"});

  // The empty path empties the list and leaves a valid file behind instead of deleting it.
  ASSERT_TRUE(store.remove("").ok());
  EXPECT_EQ(readFile(file), "[]");
}

TEST(RecentTime, LocalTimesCarryTheOffsetOrZ) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer getenv gave; afterwards the
  // pointer only tells whether TZ was set at all.
  const std::string before = saved ? saved : "";
  // POSIX zone strings count hours west of Greenwich, so the signs look reversed. CST-8 is eight
  // hours ahead: 22:13:20 becomes 06:13:20 on the next day, with +08:00. NST3:30 is behind:
  // 18:43:20 with -03:30.
  struct Case {
    const char* zone;
    const char* text;
  } cases[] = {
      {"UTC0", "2023-11-14T22:13:20Z"},
      {"CST-8", "2023-11-15T06:13:20+08:00"},
      {"NST3:30", "2023-11-14T18:43:20-03:30"},
  };
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    EXPECT_EQ(localTimestamp(1700000000), c.text) << c.zone;
  }
  // The zone belongs to the whole process, so it is put back for the tests that follow. A variable
  // that was unset is unset again, since an empty TZ is not the same.
  if (saved) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST_F(RecentStoreTest, AddPutsThePathOnTopOnceAndKeepsTwelve) {
  for (int i = 1; i <= 13; ++i) ASSERT_TRUE(store.add("/d/" + std::to_string(i) + ".md").ok());
  std::vector<std::string> expected;
  // Thirteen adds are one too many: 1.md, the oldest, drops off and 13 down to 2 remain.
  for (int i = 13; i >= 2; --i) expected.push_back("/d/" + std::to_string(i) + ".md");
  EXPECT_EQ(listed(), expected);

  // An entry already listed moves to the top; letter case makes other paths.
  ASSERT_TRUE(store.add("/d/5.md").ok());
  // Moving 5.md kept the count at twelve, so this add pushes out 2.md and the next one pushes out
  // 3.md.
  ASSERT_TRUE(store.add("/d/A.md").ok());
  ASSERT_TRUE(store.add("/d/a.md").ok());
  const auto now = listed();
  ASSERT_EQ(now.size(), 12u);
  EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 4),
            (std::vector<std::string>{"/d/a.md", "/d/A.md", "/d/5.md", "/d/13.md"}));
  EXPECT_EQ(std::count(now.begin(), now.end(), "/d/5.md"), 1);
}

TEST_F(RecentStoreTest, MovingToTheTopRenewsTheTime) {
  tmp.write("config/Nolu/recent.json",
            "[" + entry("/d/b.md") + "," + entry("/d/a.md", "2001-01-01T00:00:00Z") + "]");
  // The entry starts second with a time from 2001. Adding it again must replace that time and
  // leave the one of b.md alone.
  ASSERT_TRUE(store.add("/d/a.md").ok());
  auto l = store.list();
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(pathsOf(*l), (std::vector<std::string>{"/d/a.md", "/d/b.md"}));
  EXPECT_NE((*l)[0].OpenedAt, "2001-01-01T00:00:00Z");
  EXPECT_EQ((*l)[1].OpenedAt, "2024-01-01T00:00:00Z");
}

TEST_F(RecentStoreTest, AHandWrittenListOfFifteenIsCutToTwelve) {
  std::string text = "[";
  for (int i = 1; i <= 15; ++i)
    text += (i > 1 ? "," : "") + entry("/h/" + std::to_string(i) + ".md");
  // The file is written directly because add() would not let the list grow past twelve.
  tmp.write("config/Nolu/recent.json", text + "]");
  std::vector<std::string> first12;
  for (int i = 1; i <= 12; ++i) first12.push_back("/h/" + std::to_string(i) + ".md");
  EXPECT_EQ(listed(), first12);

  ASSERT_TRUE(store.add("/h/new.md").ok());
  std::vector<std::string> after = {"/h/new.md"};
  // The new entry takes one of the twelve places, so only /h/1.md to /h/11.md follow it and
  // /h/12.md falls out.
  after.insert(after.end(), first12.begin(), first12.begin() + 11);
  EXPECT_EQ(listed(), after);
  EXPECT_EQ(decodeRecentDocuments(readFile(file))->size(), 12u);
}

TEST_F(RecentStoreTest, MissingIsComputedOnEveryRead) {
  const auto present = tmp.write("docs/present.md", "x");
  const auto gone = tmp.write("docs/gone.md", "x");
  // This is a directory despite its name; existing is not enough, so it has to count as missing.
  const auto folder = tmp / "docs/folder.md";
  fs::create_directories(folder);
  const auto link = tmp / "docs/link.md";
  const auto dangling = tmp / "docs/dangling.md";
  ASSERT_EQ(::symlink(present.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink((tmp / "docs/nowhere.md").c_str(), dangling.c_str()), 0);
  // A stored "missing": true counts for nothing.
  tmp.write("config/Nolu/recent.json",
            "[" + entry(present).replace(entry(present).find("false"), 5, "true") + "]");
  for (const auto& p : {gone, folder, link, dangling}) ASSERT_TRUE(store.add(p).ok());
  // The file is there while it is added and goes away afterwards, so only a check made by list()
  // can report it as missing.
  ASSERT_EQ(::unlink(gone.c_str()), 0);

  auto l = store.list();
  ASSERT_TRUE(l.ok());
  std::map<std::string, bool> missing;
  for (const auto& e : *l) missing[e.Path] = e.Missing;
  // Links are followed: one that leads to a file is present, one that leads nowhere is missing.
  EXPECT_EQ(missing,
            (std::map<std::string, bool>{
                {present, false}, {gone, true}, {folder, true}, {link, false}, {dangling, true}}));
  // The adds rewrote the whole list, so even the entry planted with true is now stored as false.
  EXPECT_EQ(readFile(file).find("true"), std::string::npos) << "missing is never stored as true";

  // No store call comes between the file's return and the next list(), so nothing but the read
  // itself can clear the flag.
  tmp.write("docs/gone.md", "back");
  auto again = store.list();
  ASSERT_TRUE(again.ok());
  for (const auto& e : *again) {
    if (e.Path == gone) {
      EXPECT_FALSE(e.Missing);
    }
  }
}

TEST_F(RecentStoreTest, RemovingRewritesTheListAndCreatesAMissingFile) {
  // Removing from a list that has no file yet succeeds and writes an empty one.
  ASSERT_TRUE(store.remove("/not/listed.md").ok());
  EXPECT_EQ(readFile(file), "[]");

  ASSERT_TRUE(store.add("/r/a.md").ok());
  ASSERT_TRUE(store.add("/r/b.md").ok());
  const std::string before = readFile(file);
  ASSERT_TRUE(store.remove("/r/A.md").ok());  // not listed: same entries
  // Equal bytes also show that the rewrite does not renew the times of the entries it keeps.
  EXPECT_EQ(readFile(file), before);
  ASSERT_TRUE(store.remove("/r/a.md").ok());
  EXPECT_EQ(listed(), std::vector<std::string>{"/r/b.md"});
}

TEST_F(RecentStoreTest, ReadingIsLenient) {
  // Three rules are easy to break here. The nested "path" inside "extra" must not be taken for the
  // entry's own, a null entry becomes an entry with an empty path instead of being skipped, and a
  // bare null reads as an empty list.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {"keys in other letter case and other keys",
       R"([{"PATH":"/l/a.md","Name":"a.md","openedat":"t","MISSING":false,"extra":{"x":[1,{"path":2}]}}])",
       {"/l/a.md"}},
      {"null values and a null entry",
       R"([{"path":"/l/b.md","name":null,"missing":null},null])",
       {"/l/b.md", ""}},
      {"whitespace", " [ { \"path\" : \"/l/c.md\" } ]\n", {"/l/c.md"}},
      {"null", "null", {}},
      {"empty list", "[]", {}},
  };
  for (const auto& c : cases) {
    auto decoded = decodeRecentDocuments(c.text);
    ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.message();
    EXPECT_EQ(pathsOf(*decoded), c.paths) << c.what;
  }
  // The loop compares paths only, so the name and the time are checked here for keys in other
  // letter case.
  auto named = decodeRecentDocuments(R"([{"Path":"/l/a.md","NAME":"n","OpenedAt":"t"}])");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ((*named)[0].Name, "n");
  EXPECT_EQ((*named)[0].OpenedAt, "t");
}

TEST_F(RecentStoreTest, ADamagedFileFailsEveryReadButAnEmptyingRemove) {
  const std::string valid = "[" + entry("/v/a.md") + "]";
  // Fourteen good entries are followed by one whose path is a number. The bad one lies beyond the
  // twelve that are kept, yet it must still fail the read, so the list may not be cut before every
  // entry is checked.
  std::string fifteenWithABadLast = "[";
  for (int i = 1; i <= 14; ++i)
    fifteenWithABadLast += entry("/v/" + std::to_string(i) + ".md") + ",";
  fifteenWithABadLast += R"({"path":15}])";
  // Two cases are cut out of good text. Dropping three characters from the valid list leaves it
  // ending in "fals", and the object case gives the entry back its opening brace but has no array
  // around it.
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", valid.substr(0, valid.size() - 3)},
      {"not JSON", "recent documents"},
      {"empty file", ""},
      {"text after the array", valid + "x"},
      {"two values", valid + valid},
      {"an object", "{" + entry("/v/a.md").substr(1)},
      {"a string", "\"/v/a.md\""},
      {"an entry of another type", "[\"/v/a.md\"]"},
      {"an array as entry", "[[]]"},
      {"a number for the path", R"([{"path":1}])"},
      {"a text for missing", R"([{"path":"/v/a.md","missing":"no"}])"},
      {"a truth value for the name", R"([{"path":"/v/a.md","name":true}])"},
      {"an object for the time", R"([{"path":"/v/a.md","openedAt":{}}])"},
      {"a bad entry past the twelfth", fifteenWithABadLast},
      {"invalid UTF-8", "[{\"path\":\"/v/\xff.md\"}]"},
  };
  for (const auto& [what, text] : cases) {
    // Each case writes its text anew, since the previous one ended with an emptied list.
    tmp.write("config/Nolu/recent.json", text);
    EXPECT_FALSE(store.list().ok()) << what;
    EXPECT_FALSE(store.add("/v/new.md").ok()) << what;
    EXPECT_FALSE(store.remove("/v/a.md").ok()) << what;
    EXPECT_EQ(readFile(file), text) << what << ": a failed read writes nothing";
    // Emptying needs nothing from the old contents, which makes it the way out of a damaged file.
    EXPECT_TRUE(store.remove("").ok()) << what;
    EXPECT_EQ(readFile(file), "[]") << what;
  }
  // A directory in the file's place cannot be read either.
  fs::remove(file);
  // The path now exists but is a directory, so it must not be mistaken for a list that has not
  // been written yet.
  fs::create_directories(file);
  EXPECT_FALSE(store.list().ok());
}

// The file is read only up to its bound, so a huge file costs no more memory
// than that; one past the bound counts as damaged.
TEST_F(RecentStoreTest, AFileLargerThanItsBoundIsRefusedLikeADamagedOne) {
  // A valid list of one entry, padded with whitespace to the given size.
  auto padded = [](std::size_t size) {
    // The closing bracket is left off here and added after the spaces. The "- 1" below reserves
    // its byte, so the text is exactly as long as asked.
    const std::string head = "[" + entry("/v/a.md");
    return head + std::string(size - head.size() - 1, ' ') + "]";
  };
  // The bound itself is still allowed; only the next byte is too many.
  const std::string fits = padded(kMaxRecentFileBytes);
  tmp.write("config/Nolu/recent.json", fits);
  EXPECT_EQ(listed(), std::vector<std::string>{"/v/a.md"});

  const std::string tooLarge = padded(kMaxRecentFileBytes + 1);
  tmp.write("config/Nolu/recent.json", tooLarge);
  auto list = store.list();
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.message(), "最近文档记录超过 1 MB，无法读取");
  auto added = store.add("/v/new.md");
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.message(), "最近文档记录超过 1 MB，无法读取");
  EXPECT_FALSE(store.remove("/v/a.md").ok());
  // The refused add and remove must not have replaced the list with a shorter one.
  EXPECT_EQ(readFile(file), tooLarge);
  ASSERT_TRUE(store.remove("").ok());
  EXPECT_EQ(readFile(file), "[]");
}

// ---- the Reader's recent operations ----------------------------------------

class ReaderRecentTest : public AppFixture {
 protected:
  // Gives an empty Document when the open failed or was declined, so a test can use the result
  // directly.
  Document open(const std::string& path) {
    auto opened = reader().openPath(path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
    if (!opened.ok() || !opened.value()) return {};
    return *opened.value();
  }
  std::vector<std::string> recent() {
    auto r = reader().Recent();
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.message());
    return r.ok() ? pathsOf(*r) : std::vector<std::string>{};
  }
  std::string recentFile() { return config / "Nolu/recent.json"; }
};

TEST_F(ReaderRecentTest, ThirteenLoadsLeaveTheTwelveNewest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 13; ++i) {
    paths.push_back(dir.write("doc" + std::to_string(i) + ".md", "x"));
    open(paths.back());
  }
  // The system's list holds all thirteen in the order of loading; the bound of twelve and
  // newest-first order belong to our own list.
  EXPECT_EQ(shell.recentDocuments(), paths);
  // Counting twelve from the end gives doc12 down to doc1, without doc0.
  std::vector<std::string> expected(paths.rbegin(), paths.rbegin() + 12);
  EXPECT_EQ(recent(), expected);

  // Loading a listed document again moves it to the top without a duplicate.
  open(paths[5]);
  const auto now = recent();
  ASSERT_EQ(now.size(), 12u);
  EXPECT_EQ(now.front(), paths[5]);
  EXPECT_EQ(std::count(now.begin(), now.end(), paths[5]), 1);
}

TEST_F(ReaderRecentTest, OpenRecentOpensOnlyListedPaths) {
  const auto a = dir.write("a.md", "a");
  const auto b = dir.write("b.md", "b");
  open(a);
  open(b);

  // This file was not written either, but the message is about the list, so the list is checked
  // before the file is loaded.
  auto unlisted = reader().OpenRecent(dir / "other.md");
  ASSERT_FALSE(unlisted.ok());
  EXPECT_EQ(unlisted.message(), kNotInRecent);

  auto reopened = reader().OpenRecent(a);
  ASSERT_TRUE(reopened.ok()) << reopened.message();
  ASSERT_TRUE(reopened->has_value());
  EXPECT_EQ((*reopened)->Path, a);
  EXPECT_TRUE((*reopened)->ReplaceDraft);
  // Opening from the list records the document like any other load, which moves it above b.
  EXPECT_EQ(recent().front(), a);

  // Unsaved edits and the question declined: nothing happens.
  reader().SetDirty(true);
  window->queueMessage(0);
  auto declined = reader().OpenRecent(b);
  ASSERT_TRUE(declined.ok());
  EXPECT_FALSE(declined->has_value());
  EXPECT_EQ(reader().Current()->Path, a);
  // Otherwise the next open would ask again about unsaved edits.
  reader().SetDirty(false);

  // A listed file that is gone fails with the load's own message.
  ASSERT_EQ(::unlink(b.c_str()), 0);
  // The declined attempt left b in the list, so this call passes the list check and fails only
  // when it loads the file.
  auto gone = reader().OpenRecent(b);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.message(), "无法找到文件：文件不存在");
}

TEST_F(ReaderRecentTest, RemoveAndClear) {
  const auto a = dir.write("a.md", "a");
  const auto b = dir.write("b.md", "b");
  open(a);
  open(b);
  ASSERT_TRUE(reader().RemoveRecent(a).ok());
  EXPECT_EQ(recent(), std::vector<std::string>{b});
  ASSERT_TRUE(reader().RemoveRecent("").ok());  // empties the file only
  EXPECT_EQ(readFile(recentFile()), "[]");
  // The system's list still has both documents; an emptying RemoveRecent does not touch it, while
  // ClearRecent below empties both.
  EXPECT_EQ(shell.recentDocuments().size(), 2u);
  EXPECT_EQ(shell.recentClears(), 0);

  open(a);
  ASSERT_TRUE(reader().ClearRecent().ok());
  EXPECT_EQ(readFile(recentFile()), "[]");
  EXPECT_TRUE(shell.recentDocuments().empty());
  EXPECT_EQ(shell.recentClears(), 1);
}

// Our list is emptied first; a system list that cannot be cleared is reported
// and keeps its entries.
TEST_F(ReaderRecentTest, ClearReportsASystemListThatCannotBeCleared) {
  const auto a = dir.write("a.md", "a");
  open(a);
  shell.failRecentClearsWith("系统最近文档无法清除");
  const Status failed = reader().ClearRecent();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "系统最近文档无法清除");
  EXPECT_EQ(readFile(recentFile()), "[]");
  EXPECT_EQ(shell.recentDocuments(), std::vector<std::string>{a});

  bridge::Dispatcher d;
  bindReader(d, reader());
  // Over the bridge the same error arrives as a failed call whose payload is the bare message.
  const auto bridged = d.call("Reader.ClearRecent", "[]", {});
  EXPECT_FALSE(bridged.ok);
  EXPECT_EQ(bridged.payload, "系统最近文档无法清除");

  // An empty message ends the simulated failure. Clearing then works although our own list is
  // already empty, so a failed clear can simply be repeated.
  shell.failRecentClearsWith("");
  ASSERT_TRUE(reader().ClearRecent().ok());
  EXPECT_TRUE(shell.recentDocuments().empty());
  // The count is one because the two failed attempts are not included.
  EXPECT_EQ(shell.recentClears(), 1);
}

TEST_F(ReaderRecentTest, ADamagedFileNeverStopsWorkAndClearReplacesIt) {
  const auto a = dir.write("a.md", "a");
  open(a);
  const std::string damaged = "[{\"path\":\"/x.md\"";
  // Loading a has already used the store, so the failures below also show that the file is read
  // again for each operation.
  config.write("Nolu/recent.json", damaged);

  EXPECT_FALSE(reader().Recent().ok());
  EXPECT_FALSE(reader().OpenRecent(a).ok());
  EXPECT_FALSE(reader().RemoveRecent(a).ok());

  // The load succeeds; the failed recording is one log line.
  ::testing::internal::CaptureStderr();
  const Document d = open(dir.write("b.md", "b"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(d.Name, "b.md");
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the log.
  EXPECT_EQ(log.rfind("recent documents: ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The recording that failed must leave the damaged file as it was, not replace it with a list of
  // one.
  EXPECT_EQ(readFile(recentFile()), damaged);

  ASSERT_TRUE(reader().ClearRecent().ok());
  EXPECT_EQ(readFile(recentFile()), "[]");
  EXPECT_TRUE(recent().empty());
}

TEST_F(ReaderRecentTest, WithoutAUserDataDirectoryEveryOperationFailsAlike) {
  // The directory is taken away before the first use of the store, because that use decides the
  // outcome for the run.
  shell.setConfigDir("");
  auto failed = reader().historyStore();
  ASSERT_FALSE(failed.ok());
  const std::string message = failed.message();
  // The outcome of the first try stands for the rest of the run.
  shell.setConfigDir(config.path());
  EXPECT_EQ(reader().Recent().message(), message);
  EXPECT_EQ(reader().OpenRecent("/x.md").message(), message);
  EXPECT_EQ(reader().RemoveRecent("/x.md").message(), message);
  EXPECT_EQ(reader().ClearRecent().message(), message);
  // ClearRecent fails at the missing store, before it gets to the system's list.
  EXPECT_EQ(shell.recentClears(), 0);

  // A load still records in the system's list and logs nothing.
  ::testing::internal::CaptureStderr();
  const auto a = dir.write("a.md", "a");
  open(a);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shell.recentDocuments(), std::vector<std::string>{a});
  // The directory is valid again by now, but the load must not start using it halfway through the
  // run.
  EXPECT_FALSE(fs::exists(recentFile()));
}

TEST_F(ReaderRecentTest, TheOperationsAreBoundToTheBridge) {
  bridge::Dispatcher d;
  bindReader(d, reader());
  // The ampersand shows that the bridge escapes its payload like the file does; parsing below
  // gives the original path back.
  const auto a = dir.write("a&b.md", "a");
  open(a);
  auto listed = d.call("Reader.Recent", "[]", {});
  ASSERT_TRUE(listed.ok) << listed.payload;
  EXPECT_NE(listed.payload.find("a\\u0026b.md"), std::string::npos) << listed.payload;
  const auto entries = nlohmann::json::parse(listed.payload);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["path"], a);
  EXPECT_EQ(entries[0]["missing"], false);
  auto notListed = d.call("Reader.OpenRecent", R"(["/nowhere.md"])", {});
  EXPECT_FALSE(notListed.ok);
  EXPECT_EQ(notListed.payload, kNotInRecent);
  EXPECT_TRUE(d.call("Reader.RemoveRecent", "[" + json::quote(a) + "]", {}).ok);
  // A call that succeeds without a value answers with the JSON text null.
  EXPECT_EQ(d.call("Reader.ClearRecent", "[]", {}).payload, "null");
}

// Loads record into the store while the page removes entries: the store's
// lock keeps each read-modify-write whole, so neither change is lost.
class ConcurrencyRecentTest : public ReaderRecentTest {};

TEST_F(ConcurrencyRecentTest, LoadsAndRemovalsLoseNeitherChange) {
  constexpr int kRounds = 5;
  // Six old and six new entries make twelve at most, so the bound never drops one and every
  // difference in the result comes from a lost change.
  constexpr int kEach = 6;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> old, loaded;
    std::string text = "[";
    for (int i = 0; i < kEach; ++i) {
      // These files are not created; removal goes by the path alone.
      old.push_back(dir / ("old-" + std::to_string(round) + "-" + std::to_string(i) + ".md"));
      text += (i ? "," : "") + entry(old.back());
      loaded.push_back(
          dir.write("new-" + std::to_string(round) + "-" + std::to_string(i) + ".md", "x"));
    }
    // Each round starts from a fresh list of old entries, which also discards what the previous
    // round recorded.
    config.write("Nolu/recent.json", text + "]");

    std::thread page([&] {
      // Removing runs on its own thread while this one loads, so the two interleave differently
      // from round to round.
      for (const auto& p : old) EXPECT_TRUE(reader().RemoveRecent(p).ok());
    });
    for (const auto& p : loaded) open(p);
    // Both sides have to finish before the list is read, or a removal still under way would look
    // like a lost one.
    page.join();

    // One thread loads the new files in order, so their entries must stand newest first. A removal
    // overwritten by an add would leave an old path here, and an add overwritten by a removal
    // would leave a gap.
    EXPECT_EQ(recent(), std::vector<std::string>(loaded.rbegin(), loaded.rend()))
        << "round " << round;
  }
}

}  // namespace
}  // namespace nolu
