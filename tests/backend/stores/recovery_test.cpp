// Recovery drafts: the store on real files (ids, limits, exact bytes, lenient
// and damaged reading, listing) and the Reader's draft operations on the
// testing shell (stale syncs, drops at load, reload and reset, restore).
#include "stores/recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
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

// The fraction has at most nine digits and must end in a non-zero one, so ".5Z" matches and ".50Z"
// does not; a whole second carries no point at all.
const std::regex kUtcTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z$)");

std::string id(char c, std::size_t n) { return std::string(n, c); }

// Gives an empty list for a directory that does not exist, because the error code overload yields
// an end iterator instead of throwing. An "is empty" check built on this therefore also passes
// when nothing ever created the directory. The names are sorted because directory order is
// unspecified.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Leaves OriginalPath, UpdatedAt and Error at their defaults; tests that need them set them
// afterwards.
RecoveryDraft draft(std::string draftId, std::string name, std::string text) {
  RecoveryDraft d;
  d.ID = std::move(draftId);
  d.Name = std::move(name);
  d.Markdown = std::move(text);
  return d;
}

// Runs a store on a "recovery" directory inside a temporary one. Building the store does not
// create that directory, which the tests on missing drafts and missing directories depend on.
class RecoveryStoreTest : public ::testing::Test {
 protected:
  // Joins the path by hand, without the id check that path() makes.
  std::string draftFile(const std::string& draftId) {
    return store.dir() + "/" + draftId + ".json";
  }
  // Bypasses put(), so a test decides every byte on disk, including ones that put() would refuse
  // or rewrite.
  std::string writeRaw(const std::string& draftId, const std::string& bytes) {
    return tmp.write("recovery/" + draftId + ".json", bytes);
  }

  // Must stay above the store: members are initialised in declaration order, and the store's
  // initialiser uses this directory.
  TempDir tmp;
  RecoveryStore store{tmp / "recovery"};
};

// An id has 10 to 80 characters out of ASCII letters, digits, '-' and '_'. Each row goes through
// validDraftId and then all four store operations, because each of them has to refuse a bad id by
// itself.
TEST_F(RecoveryStoreTest, IdsAreCheckedBeforeAnyPathIsFormed) {
  // The row with a NUL passes its length of 12, since a string made from the literal alone would
  // end at the NUL and leave "abcdefghij", which is a valid id.
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {id('a', 9), false},
      {id('a', 10), true},
      {id('Z', 80), true},
      {id('9', 81), false},
      {"", false},
      {"abc_DEF-123", true},
      {"abcdefghi.j", false},
      {"abcde/fghij", false},
      {"../../../../etc/passwd", false},
      {"..........", false},
      {"abcdefghij\n", false},
      {std::string("abcdefghij\0k", 12), false},
      {"abcdéfghijk", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validDraftId(c.id), c.valid) << c.id;
    auto p = store.path(c.id);
    auto written = store.put(draft(c.id, "n.md", "text"));
    auto read = store.get(c.id);
    auto removed = store.remove(c.id);
    if (c.valid) {
      ASSERT_TRUE(p.ok());
      EXPECT_EQ(*p, tmp / ("recovery/" + c.id + ".json"));
      EXPECT_TRUE(written.ok()) << written.message();
      EXPECT_TRUE(read.ok()) << c.id;
      EXPECT_TRUE(removed.ok());
    } else {
      // An operation that succeeds with a bad id contributes an empty string, which then fails the
      // comparison below, so a wrong success is reported just like a wrong message.
      for (const std::string& message :
           {p.ok() ? "" : p.message(), written.ok() ? "" : written.message(),
            read.ok() ? "" : read.message(), removed.ok() ? "" : removed.message()}) {
        EXPECT_EQ(message, kInvalidDraftId) << c.id;
      }
    }
  }
  // Nothing was written outside the recovery directory, nothing stayed in it.
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"recovery"});
  // Each valid row removed its own draft again, so a file left here would come from a refused id
  // or an incomplete removal.
  EXPECT_TRUE(entries(tmp / "recovery").empty());
}

TEST_F(RecoveryStoreTest, TextsUpTo8MiBOfUtf8AreStored) {
  const std::string k = id('k', 12);
  struct Case {
    const char* what;
    std::string text;
    bool stored;
  } cases[] = {
      {"exactly 8 MiB", std::string(kMaxDraftBytes, 'x'), true},
      {"one byte more", std::string(kMaxDraftBytes + 1, 'x'), false},
      // Every byte becomes a six-byte escape: the file still reads back whole.
      {"8 MiB of escaped characters", std::string(kMaxDraftBytes, '<'), true},
      {"invalid UTF-8", "ok \xff\xfe", false},
      {"a lone surrogate's bytes", "\xed\xa0\x80", false},
      {"empty", "", true},
  };
  for (const auto& c : cases) {
    // Clears the draft of the row before. Otherwise that file would still be there after a refused
    // put, and the check that nothing was written would fail for the wrong reason.
    ASSERT_TRUE(store.remove(k).ok());
    auto written = store.put(draft(k, "big.md", c.text));
    EXPECT_EQ(written.ok(), c.stored) << c.what;
    if (!c.stored) {
      // Text that is too long and text that is not UTF-8 share one message in the store.
      EXPECT_EQ(written.message(), kDraftTooLarge) << c.what;
      EXPECT_FALSE(fs::exists(draftFile(k))) << c.what;
      continue;
    }
    auto read = store.get(k);
    ASSERT_TRUE(read.ok()) << c.what << ": " << read.message();
    // Compares inside EXPECT_TRUE so that a failure does not print both texts of up to 8 MiB.
    EXPECT_TRUE(read->Markdown == c.text) << c.what;
  }
}

TEST_F(RecoveryStoreTest, ADraftFileHoldsSixKeysCompactAndEscaped) {
  const std::string k = "Draft_id-0123";
  // The name mixes characters that need escapes with DEL, which stays as it is, and a stray 0xff
  // byte. Unlike in the text, a bad byte in the name does not refuse the draft: it becomes U+FFFD,
  // the bytes EF BF BD.
  RecoveryDraft d = draft(k, "a<b>&c\xE2\x80\xA8\xE2\x80\xA9\"\\\x01\x1f\b\f\t\x7f\xff.md",
                          "# T\r\n<script>&amp;\n\t\x02 \xE2\x80\xA8 \xE4\xB8\xAD");
  // 0xc3 opens a two-byte sequence that '(' cannot finish. Just the 0xc3 is replaced, and the
  // parenthesis survives.
  d.OriginalPath = "/docs/\xc3(bad).md";
  // put() sets its own time and writes an empty error, whatever the caller left in these two
  // fields.
  d.UpdatedAt = "ignored";
  d.Error = "ignored";
  ASSERT_TRUE(store.put(d).ok());

  const std::string bytes = readFile(draftFile(k));
  std::smatch m;
  // The time is chosen during the write, so the test takes it from the file, checks its form and
  // builds it into the expected bytes.
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex(R"re("updatedAt":"([^"]*)")re"))) << bytes;
  const std::string stamp = m[1];
  EXPECT_TRUE(std::regex_match(stamp, kUtcTime)) << stamp;
  // The whole file is compared, which fixes the key order and rules out spaces between tokens and
  // a newline at the end. In the raw strings a backslash is a real byte of the file; the bytes
  // that stay unescaped stand in the ordinary strings between them.
  const std::string expected =
      R"({"id":"Draft_id-0123",)"
      R"("name":"a\u003cb\u003e\u0026c\u2028\u2029\"\\\u0001\u001f\b\f\t)"
      "\x7f\xEF\xBF\xBD"
      R"(.md",)"
      R"("originalPath":"/docs/)"
      "\xEF\xBF\xBD"
      R"((bad).md",)"
      R"("markdown":"# T\r\n\u003cscript\u003e\u0026amp;\n\t\u0002 \u2028 )"
      "\xE4\xB8\xAD"
      R"(",)"
      R"("updatedAt":")" +
      stamp + R"(","error":""})";
  EXPECT_EQ(bytes, expected);
  // Drafts hold unsaved text, so just the owner may read the file or enter the directory.
  EXPECT_EQ(modeOf(draftFile(k)), 0600u);
  EXPECT_EQ(modeOf(store.dir()), 0700u);
  // No temporary file stays behind.
  EXPECT_EQ(entries(store.dir()), std::vector<std::string>{k + ".json"});
}

TEST(RecoveryTime, UtcTimestampsDropTrailingZerosOfTheFraction) {
  // The nanoseconds are padded to nine digits before zeros are dropped: 120 becomes 000000120 and
  // then .00000012, while 1000 becomes 000001000 and then .000001. Without the padding, both would
  // come out as far larger fractions.
  struct Case {
    std::int64_t seconds, nanos;
    const char* text;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {1700000000, 500000000, "2023-11-14T22:13:20.5Z"},
      {1700000000, 123456789, "2023-11-14T22:13:20.123456789Z"},
      {1700000000, 1000, "2023-11-14T22:13:20.000001Z"},
      {1700000000, 120, "2023-11-14T22:13:20.00000012Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(utcTimestamp(c.seconds, c.nanos), c.text);
}

// A path is cut to its last element first and measured afterwards: "/deep/path/" plus 255 bytes is
// 266 bytes long but is kept. A last element over 255 bytes is replaced as a whole, not shortened,
// so no character can be cut in half.
TEST_F(RecoveryStoreTest, NamesAreReducedToTheirLastElement) {
  const std::string k = id('n', 10);
  const std::string b255(255, 'b');
  // 85 times 3 is 255 bytes, exactly at the limit, so one more "a" tips it over. A limit counted
  // in characters would let that row through.
  std::string han255;  // 85 three-byte characters
  for (int i = 0; i < 85; ++i) han255 += "\xE4\xB8\xAD";
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"/home/me/notes.md", "notes.md"},
      {"dir/sub/", "sub"},
      {"plain.md", "plain.md"},
      {"", "."},
      {"///", "/"},
      {b255, b255},
      {b255 + "b", "未命名.md"},
      {"/deep/path/" + b255, b255},
      {"/deep/path/" + b255 + "b", "未命名.md"},
      {han255, han255},
      {han255 + "a", "未命名.md"},
  };
  // draftName is checked alone and again through put() and get(), which shows that the store
  // applies it without help from the caller.
  for (const auto& c : cases) {
    EXPECT_EQ(draftName(c.given), c.stored) << c.given;
    ASSERT_TRUE(store.put(draft(k, c.given, "x")).ok()) << c.given;
    auto read = store.get(k);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->Name, c.stored) << c.given;
  }
}

// There are two kinds of failure. Bytes that decode but give a missing or different id, or too
// long a text, report kDraftIncomplete; bytes that do not decode need just some message. A bare
// null belongs to the first kind, as it decodes to a draft without an id.
TEST_F(RecoveryStoreTest, ReadingIsLenientButChecksTypesIdAndText) {
  const std::string k = id('r', 10);
  // One byte over the text limit but far below the file bound, so the file is read whole and it is
  // the check on the decoded text that refuses it.
  const std::string big(kMaxDraftBytes + 1, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
    std::string message;  // checked when not empty
    std::string markdown;
  } cases[] = {
      {"keys in other letter case, other keys, null, text after the value",
       R"({"ID":"rrrrrrrrrr","MarkDown":"text","extra":{"a":[1,{"id":2}]},"name":null,"error":"e"} trailing junk)",
       true, "", "text"},
      {"whitespace around keys", "\n { \"id\" : \"rrrrrrrrrr\" , \"markdown\" : \"a\\u003cb\" }\n",
       true, "", "a<b"},
      {"another id", R"({"id":"ssssssssss","markdown":"x"})", false, kDraftIncomplete, ""},
      {"no id", R"({"markdown":"x"})", false, kDraftIncomplete, ""},
      {"null", "null", false, kDraftIncomplete, ""},
      {"oversized text", R"({"id":"rrrrrrrrrr","markdown":")" + big + "\"}", false,
       kDraftIncomplete, ""},
      {"truncated", R"({"id":"rrrrrrrrrr","markdown":"x)", false, "", ""},
      {"not JSON", "this is not json", false, "", ""},
      {"empty", "", false, "", ""},
      {"an array", R"([{"id":"rrrrrrrrrr"}])", false, "", ""},
      {"a string", R"("rrrrrrrrrr")", false, "", ""},
      {"a number for a text", R"({"id":"rrrrrrrrrr","markdown":5})", false, "", ""},
      {"an object for a text", R"({"id":"rrrrrrrrrr","name":{}})", false, "", ""},
      {"an array for a text", R"({"id":"rrrrrrrrrr","updatedAt":[]})", false, "", ""},
      {"a truth value for a text", R"({"ID":"rrrrrrrrrr","Error":true})", false, "", ""},
      {"a lone surrogate escape", R"({"id":"rrrrrrrrrr","markdown":"\ud800"})", false, "", ""},
      {"invalid UTF-8 bytes", "{\"id\":\"rrrrrrrrrr\",\"markdown\":\"\xff\"}", false, "", ""},
  };
  for (const auto& c : cases) {
    writeRaw(k, c.bytes);
    auto read = store.get(k);
    EXPECT_EQ(read.ok(), c.ok) << c.what;
    if (read.ok()) {
      EXPECT_EQ(read->ID, k) << c.what;
      EXPECT_EQ(read->Markdown, c.markdown) << c.what;
      // An error written in the file is not the draft's.
      EXPECT_EQ(read->Error, "") << c.what;
    } else if (!c.message.empty()) {
      EXPECT_EQ(read.message(), c.message) << c.what;
    } else {
      EXPECT_FALSE(read.message().empty()) << c.what;
    }
  }
  // No file was ever written under this id. The read fails with its own message, so a missing
  // draft can be told from a damaged one.
  auto missing = store.get(id('m', 10));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "文件不存在");
}

TEST_F(RecoveryStoreTest, OnlyTheFirst48MiBAnd4KiBAreRead) {
  const std::string k = id('L', 10);
  // Lacks the closing brace, so that each half of the test can place it just inside or just
  // outside the bound.
  const std::string head = R"({"id":"LLLLLLLLLL","markdown":"ok")";
  // A value that ends within the bound is read, whatever follows it.
  writeRaw(k, head + "}" + std::string(kMaxDraftFileBytes, ' '));
  auto within = store.get(k);
  ASSERT_TRUE(within.ok()) << within.message();
  EXPECT_EQ(within->Markdown, "ok");
  // A value whose closing brace lies one byte past the bound is not.
  std::string longer = head + std::string(kMaxDraftFileBytes - head.size(), ' ') + "}";
  // The padding fills the file exactly up to the bound, so the brace is the single byte that is
  // not read. The value then looks truncated, although the file itself is complete JSON.
  ASSERT_EQ(longer.size(), kMaxDraftFileBytes + 1);
  writeRaw(k, longer);
  EXPECT_FALSE(store.get(k).ok());
}

// Success means that the draft is gone, not that this call deleted it. Repeated deletions through
// the Reader count on the same rule.
TEST_F(RecoveryStoreTest, RemovingAMissingDraftSucceeds) {
  const std::string k = id('d', 10);
  EXPECT_TRUE(store.remove(k).ok());  // no directory at all
  ASSERT_TRUE(store.put(draft(k, "a.md", "a")).ok());
  EXPECT_TRUE(store.remove(k).ok());
  EXPECT_FALSE(fs::exists(draftFile(k)));
  EXPECT_TRUE(store.remove(k).ok());
  // A directory in the draft's place cannot be removed as a file.
  fs::create_directories(draftFile(k));
  EXPECT_FALSE(store.remove(k).ok());
}

TEST_F(RecoveryStoreTest, ListingAMissingDirectoryGivesAnEmptyList) {
  auto listed = store.list();
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  // Listing only looks: it must not create the directory as a side effect.
  EXPECT_FALSE(fs::exists(store.dir()));
  // A file in the directory's place is an error, not an empty list.
  tmp.write("recovery", "not a directory");
  EXPECT_FALSE(store.list().ok());
}

TEST_F(RecoveryStoreTest, ListingShowsDamagedDraftsAsPlaceholdersAndSkipsStrayFiles) {
  // The id inside the file is a parameter of its own, so it can differ from the file's name.
  auto stamped = [](const std::string& draftId, const std::string& at) {
    return R"({"id":")" + draftId + R"(","name":")" + draftId +
           R"(.md","originalPath":"/p","markdown":"secret","updatedAt":")" + at + R"("})";
  };
  // The three good drafts are written in neither ascending nor descending order of time, so the
  // newest-first order checked below has to come from updatedAt.
  writeRaw("older00000", stamped("older00000", "2024-01-01T00:00:00Z"));
  writeRaw("newest0000", stamped("newest0000", "2024-06-01T12:00:00.5Z"));
  writeRaw("middle0000", stamped("middle0000", "2024-03-01T00:00:00Z"));
  writeRaw("notjson000", "{\"id\":");
  // The file's name and the id inside disagree, so this is damaged too. Its 2025 time is the
  // latest of the five listed files, yet it must not move the entry to the front.
  writeRaw("otherid000", stamped("somethingX", "2025-01-01T00:00:00Z"));
  // Not listed: other extensions, a leftover temporary file, a name that is no
  // id, an upper-case extension, a link, a directory.
  tmp.write("recovery/notes.txt", "notes");
  // The stray files are dated 2030, so one that slipped into the list would show up ahead of the
  // real drafts.
  tmp.write("recovery/.recovery-12345", stamped("xxxxxxxxxx", "2030-01-01T00:00:00Z"));
  tmp.write("recovery/short.json", stamped("short", "2030-01-01T00:00:00Z"));
  tmp.write("recovery/upperxxxxx.JSON", stamped("upperxxxxx", "2030-01-01T00:00:00Z"));
  // The link leads to a perfectly readable draft, so it can be skipped only for being a link.
  // Following it would give newest0000 a second entry.
  ASSERT_EQ(::symlink((tmp / "recovery/newest0000.json").c_str(),
                      (tmp / "recovery/linkxxxxxx.json").c_str()),
            0);
  fs::create_directories(tmp / "recovery/folderxxxx.json");

  auto listed = store.list();
  ASSERT_TRUE(listed.ok()) << listed.message();
  std::vector<std::string> ids;
  for (const auto& d : *listed) ids.push_back(d.ID);
  ASSERT_EQ(listed->size(), 5u) << ::testing::PrintToString(ids);
  EXPECT_EQ(ids[0], "newest0000");
  EXPECT_EQ(ids[1], "middle0000");
  EXPECT_EQ(ids[2], "older00000");
  // Both placeholders have an empty time, so their order between themselves is not fixed and they
  // are sorted before the comparison.
  std::vector<std::string> placeholders = {ids[3], ids[4]};
  std::sort(placeholders.begin(), placeholders.end());
  EXPECT_EQ(placeholders, (std::vector<std::string>{"notjson000", "otherid000"}));
  // Each file has "secret" as its text. A listing leaves the text out, and a caller that wants it
  // has to read that one draft.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*listed)[i].Markdown, "") << ids[i];
    EXPECT_EQ((*listed)[i].OriginalPath, "/p");
    EXPECT_EQ((*listed)[i].Error, "");
  }
  // A placeholder takes nothing from the damaged content. Its id comes from the file's name, so
  // the entry can still be deleted through the list.
  for (std::size_t i = 3; i < 5; ++i) {
    const auto& p = (*listed)[i];
    EXPECT_EQ(p.Name, kUnreadableDraftName);
    EXPECT_EQ(p.Error, kUnreadableDraftError);
    EXPECT_EQ(p.UpdatedAt, "");
    EXPECT_EQ(p.OriginalPath, "");
    EXPECT_EQ(p.Markdown, "");
  }
  // Listing changed nothing on disk.
  EXPECT_EQ(readFile(tmp / "recovery/notjson000.json"), "{\"id\":");
  EXPECT_TRUE(fs::exists(tmp / "recovery/.recovery-12345"));
}

// The error that put() blanks in a file is kept by the encoder, which is how a placeholder's
// message reaches the page. Characters outside ASCII are written as they are.
TEST(RecoveryJson, AListEncodesEveryFieldInOrder) {
  RecoveryDraft d;
  d.ID = "abcdefghij";
  d.Name = kUnreadableDraftName;
  d.Error = kUnreadableDraftError;
  EXPECT_EQ(
      json::encode(std::vector<RecoveryDraft>{d}),
      R"([{"id":"abcdefghij","name":"无法读取的草稿","originalPath":"","markdown":"","updatedAt":"","error":"恢复副本损坏，原文件不受影响"}])");
}

// ---- the Reader's draft operations ---------------------------------------

class ReaderRecoveryTest : public AppFixture {
 protected:
  // A failed open is recorded but does not end the test; the caller goes on with an empty
  // Document, whose key is empty as well. An open can also succeed without giving a document,
  // hence the second check.
  Document open(const std::string& path) {
    auto opened = reader().openPath(path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
    if (!opened.ok() || !opened.value()) return {};
    return *opened.value();
  }
  // The Reader keeps its drafts here. Tests open a second RecoveryStore on the same directory to
  // look at the files or plant drafts without going through the Reader.
  std::string recoveryDir() { return config / "Nolu/recovery"; }
  std::string draftFile(const std::string& key) { return recoveryDir() + "/" + key + ".json"; }
  bool hasDraft(const std::string& key) { return fs::exists(draftFile(key)); }
  // Success does not prove that anything was written, because a stale key is also answered with
  // success. Tests look at the files to learn what happened.
  void sync(const std::string& key, const std::string& text, bool keep = true) {
    const Status s = reader().SyncRecovery(key, "draft.md", text, keep);
    EXPECT_TRUE(s.ok()) << s.message();
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    // The payload is a JSON string, so it is decoded before being compared with plain text.
    for (const auto& e : window->events("notice")) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
};

TEST_F(ReaderRecoveryTest, SyncWritesAndDeletesTheActiveDraft) {
  const auto path = dir.write("a.md", "a");
  const Document d = open(path);
  EXPECT_EQ(reader().RecoveryKey(), d.RecoveryKey);

  sync(d.RecoveryKey, "edited");
  auto stored = RecoveryStore(recoveryDir()).get(d.RecoveryKey);
  ASSERT_TRUE(stored.ok()) << stored.message();
  EXPECT_EQ(stored->Markdown, "edited");
  // The call passes no path; the Reader adds that of the document it has open.
  EXPECT_EQ(stored->OriginalPath, path);
  EXPECT_EQ(stored->Name, "draft.md");

  // With keep false the draft is deleted and the text plays no part.
  sync(d.RecoveryKey, "", false);
  EXPECT_FALSE(hasDraft(d.RecoveryKey));
  sync(d.RecoveryKey, "", false);  // nothing left to delete: still fine

  auto tooLarge =
      reader().SyncRecovery(d.RecoveryKey, "n", std::string(kMaxDraftBytes + 1, 'x'), true);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.message(), kDraftTooLarge);
}

// Text from the page may carry a lone UTF-16 surrogate in its three-byte form.
TEST_F(ReaderRecoveryTest, SyncRefusesTextThatIsNotUtf8) {
  const Document d = open(dir.write("a.md", "a"));
  const std::string text = "edited \xED\xA0\x80";
  const Status first = reader().SyncRecovery(d.RecoveryKey, "a.md", text, true);
  ASSERT_FALSE(first.ok());
  // The Reader has its own message for this, where the store alone would answer kDraftTooLarge.
  EXPECT_EQ(first.message(), "草稿内容不是有效的 UTF-8 编码，未写入草稿");
  EXPECT_FALSE(hasDraft(d.RecoveryKey));

  // With a good draft already on disk, a refused sync must neither overwrite nor delete it, since
  // it is then the last readable copy of the edits.
  sync(d.RecoveryKey, "kept");
  const Status later = reader().SyncRecovery(d.RecoveryKey, "a.md", text, true);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.message(), "草稿内容不是有效的 UTF-8 编码，未写入草稿");
  auto stored = RecoveryStore(recoveryDir()).get(d.RecoveryKey);
  ASSERT_TRUE(stored.ok()) << stored.message();
  EXPECT_EQ(stored->Markdown, "kept");
}

TEST_F(ReaderRecoveryTest, StaleSyncCallsTouchNothing) {
  const Document first = open(dir.write("a.md", "a"));
  // This open makes the first key stale. The page can still send a sync for the earlier document
  // after the switch, and that text must not land in the new document's draft.
  const Document second = open(dir.write("b.md", "b"));
  struct Case {
    const char* what;
    std::string key;
  } cases[] = {
      {"empty key", ""},
      {"the previous document's key", first.RecoveryKey},
      {"a made-up key", id('z', 26)},
      {"an invalid key", "../escape"},
  };
  for (const auto& c : cases) {
    // The key is compared with the active one before anything else happens, so even "../escape" is
    // quietly ignored rather than reported as an invalid id.
    const Status s = reader().SyncRecovery(c.key, "x.md", "text", true);
    EXPECT_TRUE(s.ok()) << c.what;
  }
  EXPECT_TRUE(entries(recoveryDir()).empty());

  sync(second.RecoveryKey, "kept");
  ASSERT_TRUE(hasDraft(second.RecoveryKey));
  // Closing leaves the draft on disk but ends its key. A late call can then neither change the
  // draft nor delete it, so the edits remain available for a restore.
  reader().close();
  EXPECT_TRUE(reader().SyncRecovery(second.RecoveryKey, "x.md", "after close", true).ok());
  EXPECT_TRUE(reader().SyncRecovery(second.RecoveryKey, "x.md", "", false).ok());
  auto stored = RecoveryStore(recoveryDir()).get(second.RecoveryKey);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->Markdown, "kept");
}

TEST_F(ReaderRecoveryTest, LoadReloadAndResetDropThePreviousDraft) {
  const auto a = dir.write("a.md", "a");
  Document d = open(a);
  sync(d.RecoveryKey, "edits of a");

  // A load that fails deletes nothing.
  ASSERT_FALSE(reader().openPath(dir / "missing.md").ok());
  EXPECT_TRUE(hasDraft(d.RecoveryKey));

  const Document b = open(dir.write("b.md", "b"));
  EXPECT_FALSE(hasDraft(d.RecoveryKey));
  EXPECT_NE(b.RecoveryKey, d.RecoveryKey);

  sync(b.RecoveryKey, "edits of b");
  // The reload drops the edits and their draft but not the key, so the page can go on syncing
  // without asking for a new one.
  auto reloaded = reader().Reload();
  ASSERT_TRUE(reloaded.ok());
  EXPECT_FALSE(hasDraft(b.RecoveryKey));
  EXPECT_EQ(reader().RecoveryKey(), b.RecoveryKey);  // a reload keeps the key

  sync(b.RecoveryKey, "edits again");
  ASSERT_TRUE(reader().Reset(""));
  EXPECT_FALSE(hasDraft(b.RecoveryKey));
  const std::string fresh = reader().RecoveryKey();
  EXPECT_NE(fresh, b.RecoveryKey);
  EXPECT_TRUE(validDraftId(fresh));

  // A new document without a file keeps drafts without an original path.
  sync(fresh, "new text");
  auto stored = RecoveryStore(recoveryDir()).get(fresh);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->OriginalPath, "");
  // A deletion that failed on the way would have left a notice here.
  EXPECT_TRUE(notices().empty());
}

TEST_F(ReaderRecoveryTest, ADraftThatCannotBeDeletedBecomesANotice) {
  const Document d = open(dir.write("a.md", "a"));
  // A directory in the draft's place: removing it as a file fails.
  fs::create_directories(draftFile(d.RecoveryKey));
  const Document next = open(dir.write("b.md", "b"));
  EXPECT_EQ(reader().Current()->Path, next.Path);  // the load went on
  // Waits for the event instead of assuming that it has arrived by the time the open returns.
  ASSERT_TRUE(window->waitForEvents("notice", 1));
  EXPECT_EQ(notices(),
            std::vector<std::string>{std::string(kStaleDraftNotCleaned) + "这是一个文件夹"});
}

TEST_F(ReaderRecoveryTest, DeletingDrafts) {
  const Document d = open(dir.write("a.md", "a"));
  sync(d.RecoveryKey, "active");
  const std::string other = id('o', 20);
  // Stands for a draft that belongs to no open document, planted straight through the store.
  ASSERT_TRUE(RecoveryStore(recoveryDir()).put(draft(other, "o.md", "old run")).ok());

  // The active draft is still being written by syncs, so it cannot be deleted here; a sync with
  // keep false is the way to drop it.
  auto active = reader().DeleteRecovery(d.RecoveryKey);
  ASSERT_FALSE(active.ok());
  EXPECT_EQ(active.message(), kActiveDraftNotDeletable);
  EXPECT_TRUE(hasDraft(d.RecoveryKey));

  EXPECT_TRUE(reader().DeleteRecovery(other).ok());
  EXPECT_FALSE(hasDraft(other));
  EXPECT_TRUE(reader().DeleteRecovery(other).ok());  // already gone

  auto invalid = reader().DeleteRecovery("../a.md");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.message(), kInvalidDraftId);
}

TEST_F(ReaderRecoveryTest, DraftsListIncludesTheActiveOne) {
  const Document d = open(dir.write("a.md", "a"));
  auto empty = reader().RecoveryDrafts();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  sync(d.RecoveryKey, "text");
  auto listed = reader().RecoveryDrafts();
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ID, d.RecoveryKey);
  // The stored text is "text", but the active draft is listed without it like the others.
  // ActiveDraft gives the whole content.
  EXPECT_EQ((*listed)[0].Markdown, "");
}

// A page that starts again (its process ended) takes the shown document's
// unsaved edits back from this draft.
TEST_F(ReaderRecoveryTest, TheActiveDraftIsReadBackWholeAndOnlyForTheActiveKey) {
  // ActiveDraft has three outcomes: an error, no draft, or a draft. This helper records an error
  // as a test failure and then returns no draft, so the damaged case below has to call the Reader
  // directly.
  const auto active = [&] {
    auto found = reader().ActiveDraft();
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.message());
    return found.ok() ? *found : std::nullopt;
  };
  const Document d = open(dir.write("a.md", "a"));
  EXPECT_EQ(active(), std::nullopt);
  ASSERT_TRUE(RecoveryStore(recoveryDir()).put(draft(id('o', 20), "o.md", "another run")).ok());
  EXPECT_EQ(active(), std::nullopt);

  // Line endings, a U+2028 separator, quotes and Chinese text must all come back byte for byte, or
  // a restarted page would show something other than what was typed.
  const std::string edits = "a\r\n未保存 \xE2\x80\xA8 \"x\"\n";
  sync(d.RecoveryKey, edits);
  auto found = active();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->ID, d.RecoveryKey);
  EXPECT_EQ(found->Markdown, edits);
  EXPECT_EQ(found->OriginalPath, d.Path);

  // A damaged draft is an error, never "no draft".
  std::ofstream(draftFile(d.RecoveryKey), std::ios::trunc) << "{\"id\":";
  EXPECT_FALSE(reader().ActiveDraft().ok());

  // A sync replaces the damaged file without having to read it first.
  sync(d.RecoveryKey, edits);
  open(dir.write("b.md", "b"));
  EXPECT_EQ(active(), std::nullopt);
}

// Reading every draft can take long: a listing holds none of the Reader's
// locks, so opens, saves and syncs go on meanwhile, and a draft they delete
// after the directory was read is left out rather than listed as damaged.
TEST_F(ReaderRecoveryTest, ListingLetsOpensSavesAndSyncsGoOn) {
  const Document a = open(dir.write("a.md", "a"));
  sync(a.RecoveryKey, "edits of a");
  const std::string earlier = id('e', 20);
  ASSERT_TRUE(RecoveryStore(recoveryDir()).put(draft(earlier, "e.md", "an earlier run")).ok());
  const std::string b = dir.write("b.md", "b\n");

  // Declared outside the hook so that it outlives it. The future of std::async waits in its
  // destructor, so a local one would block the listing until the work was done.
  std::future<Status> meanwhile;
  bool finishedDuringTheListing = false;
  // The hook runs inside the listing, after the directory has been read and before the drafts are.
  // At that moment a's file is already among the names found, and b's does not exist yet.
  recovery_testing::whileListing([&] {
    meanwhile = std::async(std::launch::async, [&]() -> Status {
      auto opened = reader().openPath(b);
      if (!opened) return opened.error();
      auto saved =
          reader().Save(shell::CallContext{window}, "b edited\n", (*opened)->Revision, false);
      if (!saved) return saved.error();
      return reader().SyncRecovery((*saved)->RecoveryKey, "b.md", "edits of b", true);
    });
    // Only a listing that holds the operation lock keeps them waiting.
    finishedDuringTheListing =
        meanwhile.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  auto listed = reader().RecoveryDrafts();
  // Takes the hook out again, because it would otherwise run in later listings with references to
  // locals that are gone.
  recovery_testing::whileListing({});
  // Waits for the other thread, so the checks below see the final state of the files.
  const Status done = meanwhile.get();

  EXPECT_TRUE(finishedDuringTheListing);
  EXPECT_TRUE(done.ok()) << done.message();
  EXPECT_EQ(readFile(b), "b edited\n");
  EXPECT_FALSE(hasDraft(a.RecoveryKey));
  ASSERT_TRUE(listed.ok()) << listed.message();
  // Opening b deleted a's draft in mid-listing, and b's own draft came too late to be found, which
  // leaves just the earlier one. A placeholder for a would make this two.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ID, earlier);
  EXPECT_EQ((*listed)[0].Error, "");
}

TEST_F(ReaderRecoveryTest, RestoringMakesTheDraftTheEditorsOwn) {
  const std::string old = id('R', 26);
  RecoveryDraft earlier = draft(old, "old.md", "recovered text");
  earlier.OriginalPath = "/somewhere/old.md";
  earlier.UpdatedAt = "2020-01-01T00:00:00Z";
  // Written without put(), which would replace the 2020 time with the current one.
  ASSERT_TRUE(
      writeFileAtomically(recoveryDir(), draftFile(old), json::encode(earlier), AtomicWrite(".t-"))
          .ok());

  const Document d = open(dir.write("a.md", "a"));
  sync(d.RecoveryKey, "edits of a");

  // Unsaved edits and the question declined: nothing changes.
  reader().SetDirty(true);
  // Queues the answer to the next question: 0 declines and 1 confirms.
  window->queueMessage(0);
  const std::string before = readFile(draftFile(old));
  auto declined = reader().RestoreRecovery(old);
  ASSERT_TRUE(declined.ok()) << declined.message();
  // Declining is a success without a value, which keeps it apart from a restore that failed.
  EXPECT_FALSE(declined->has_value());
  EXPECT_EQ(reader().RecoveryKey(), d.RecoveryKey);
  EXPECT_TRUE(hasDraft(d.RecoveryKey));
  ASSERT_TRUE(reader().Current());
  EXPECT_EQ(readFile(draftFile(old)), before);

  // Confirmed: the document is let go, its draft deleted, the old draft active.
  window->queueMessage(1);
  auto restored = reader().RestoreRecovery(old);
  ASSERT_TRUE(restored.ok()) << restored.message();
  ASSERT_TRUE(restored->has_value());
  EXPECT_EQ((*restored)->Markdown, "recovered text");
  // The caller gets the draft as it was stored, with its old time, although the file has been
  // rewritten with a new one by then.
  EXPECT_EQ((*restored)->UpdatedAt, "2020-01-01T00:00:00Z");
  EXPECT_EQ((*restored)->OriginalPath, "/somewhere/old.md");
  // The restored draft's id becomes the active key, so later edits go on in the same file instead
  // of starting a second draft.
  EXPECT_EQ(reader().RecoveryKey(), old);
  EXPECT_FALSE(reader().Current());
  EXPECT_FALSE(hasDraft(d.RecoveryKey));
  auto rewritten = RecoveryStore(recoveryDir()).get(old);
  ASSERT_TRUE(rewritten.ok());
  EXPECT_NE(rewritten->UpdatedAt, "2020-01-01T00:00:00Z");

  // Later syncs update this same draft, now without an original path.
  sync(old, "more");
  auto synced = RecoveryStore(recoveryDir()).get(old);
  ASSERT_TRUE(synced.ok());
  EXPECT_EQ(synced->Markdown, "more");
  EXPECT_EQ(synced->OriginalPath, "");
}

TEST_F(ReaderRecoveryTest, RestoringADamagedOrMissingDraftChangesNothing) {
  const Document d = open(dir.write("a.md", "a"));
  const std::string broken = id('B', 12);
  fs::create_directories(recoveryDir());
  // The id is right and the JSON stops before the text, so the draft can fail only in decoding.
  std::ofstream(draftFile(broken)) << "{\"id\":\"" << broken << "\",\"markdown\":";
  struct Case {
    std::string id;
    std::string message;  // empty: any decoding error
  } cases[] = {
      {broken, ""},
      {id('M', 12), "文件不存在"},
      {"bad id", kInvalidDraftId},
  };
  // The draft has to be read before the open document is let go. In the other order, a draft that
  // cannot be read would cost the user the document as well.
  for (const auto& c : cases) {
    auto r = reader().RestoreRecovery(c.id);
    ASSERT_FALSE(r.ok()) << c.id;
    if (!c.message.empty()) {
      EXPECT_EQ(r.message(), c.message);
    }
    EXPECT_EQ(reader().RecoveryKey(), d.RecoveryKey);
    EXPECT_TRUE(reader().Current());
  }
}

TEST_F(ReaderRecoveryTest, DiscardingDeletesTheDraftAndStopsLaterSyncs) {
  const Document d = open(dir.write("a.md", "a"));
  sync(d.RecoveryKey, "edits");
  reader().discardActiveRecovery();
  EXPECT_FALSE(hasDraft(d.RecoveryKey));
  // With no active key left, the late sync below finds nothing to match and is ignored, so it
  // cannot bring the deleted draft back.
  EXPECT_EQ(reader().RecoveryKey(), "");
  sync(d.RecoveryKey, "late edits");
  EXPECT_FALSE(hasDraft(d.RecoveryKey));
}

TEST_F(ReaderRecoveryTest, TheOperationsAreBoundToTheBridge) {
  bridge::Dispatcher d;
  bindReader(d, reader());
  const Document doc = open(dir.write("a.md", "a"));
  const std::string key = json::quote(doc.RecoveryKey);
  EXPECT_EQ(d.call("Reader.RecoveryKey", "[]", {}).payload, key);
  // Arguments travel as one JSON array in the order of the method's parameters, so the key has to
  // be quoted first.
  auto synced = d.call("Reader.SyncRecovery", "[" + key + R"(,"n.md","<t>",true])", {});
  EXPECT_TRUE(synced.ok) << synced.payload;
  auto listed = d.call("Reader.RecoveryDrafts", "[]", {});
  ASSERT_TRUE(listed.ok);
  const auto drafts = nlohmann::json::parse(listed.payload);
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0]["id"], doc.RecoveryKey);
  auto refused = d.call("Reader.DeleteRecovery", "[" + key + "]", {});
  EXPECT_FALSE(refused.ok);
  // A failed call carries the bare message as its payload, not a JSON string.
  EXPECT_EQ(refused.payload, kActiveDraftNotDeletable);
  reader().SetDirty(true);
  window->queueMessage(0);
  // The declined restore has no value, and the bridge turns that into a JSON null.
  EXPECT_EQ(d.call("Reader.RestoreRecovery", "[" + key + "]", {}).payload, "null");
}

// A sync racing with loads never brings back a draft that a load deleted.
TEST_F(ReaderRecoveryTest, ConcurrencyStaleSyncsNeverResurrectADraft) {
  const Document first = open(dir.write("a.md", "a"));
  const auto b = dir.write("b.md", "b");
  std::atomic<bool> loading{true};
  // The key is active only until the first load of b. From then on each call is stale, but one may
  // already have passed the key check when the load deletes the draft; if check and write were not
  // one step against the load, that call would write the file again.
  std::thread syncer([&] {
    while (loading.load()) {
      (void)reader().SyncRecovery(first.RecoveryKey, "a.md", "edits", true);
    }
  });
  // Repeated loads give the two threads more chances to meet at a bad moment.
  for (int i = 0; i < 20; ++i) open(b);
  loading.store(false);
  // Joined before the checks, so no sync is still running and able to write after them.
  syncer.join();
  EXPECT_FALSE(hasDraft(first.RecoveryKey));
  // Also rules out a temporary file left by a write that was interrupted. The loaded document b
  // was never synced, so it has no draft of its own here.
  EXPECT_TRUE(entries(recoveryDir()).empty());
}

}  // namespace
}  // namespace nolu
