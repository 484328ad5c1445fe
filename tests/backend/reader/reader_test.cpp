// The Reader on the testing shell with real files: opening, outside changes,
// reloads, resets and relative links.
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "fixtures.h"

namespace nolu {
namespace {

using testing::AppFixture;
using testing::readFile;

// Runs the Reader on real files in a temporary folder, while the testing shell stands in for the
// dialogs, message boxes and events. A test queues the window's answers before the call that asks,
// then compares the returned value, Current() and the documents published to the page. Published
// documents are counted from the first load, so waitForDocument(2) waits for whatever follows a
// single open. Outside changes arrive later through the watch, so tests wait for the next
// document, or call settle() before checking that none came.
class ReaderTest : public AppFixture {
 protected:
  // A failed load is reported without ending the test. An empty Document comes back both then and
  // when the load was declined, which is a success without a value.
  Document open(const std::string& path) {
    auto opened = reader().openPath(path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
    if (!opened.ok() || !opened.value()) return {};
    return *opened.value();
  }
};

TEST_F(ReaderTest, OpenPublishesTheDocumentAndSetsTheTitle) {
  const auto path = dir.write("notes.md", "# Hi\r\n");
  const Document d = open(path);
  EXPECT_EQ(d.Name, "notes.md");
  // The CRLF on disk reaches the page as a plain newline.
  EXPECT_EQ(d.Markdown, "# Hi\n");
  EXPECT_TRUE(d.Watching);
  EXPECT_TRUE(d.ReplaceDraft);
  EXPECT_EQ(d.Revision, 1);
  // 26 characters of the base32 alphabet at 5 bits each, 130 bits in all.
  EXPECT_TRUE(std::regex_match(d.RecoveryKey, std::regex("^[A-Z2-7]{26}$"))) << d.RecoveryKey;
  // The file lies directly in the root, so no folder follows the key.
  EXPECT_EQ(d.AssetBase, "localasset://localhost/" + d.RecoveryKey + "/");
  EXPECT_EQ(d.ResourceRoot, dir.path());
  EXPECT_EQ(window->title(), "notes.md — 静笺");
  const auto published = documentsPublished();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0]["markdown"], "# Hi\n");
  EXPECT_EQ(published[0]["revision"], 1);
  EXPECT_EQ(shell.recentDocuments(), std::vector<std::string>{path});
  ASSERT_TRUE(reader().Current());
  EXPECT_EQ(reader().Current()->Path, path);
}

// The key belongs to a load and not to a path, so opening the same unchanged file again still
// gives a new one.
TEST_F(ReaderTest, OpeningTheSameFileTwiceGivesANewTokenAndRevision) {
  const auto path = dir.write("a.md", "a");
  const Document first = open(path);
  const Document second = open(path);
  EXPECT_NE(first.RecoveryKey, second.RecoveryKey);
  EXPECT_GT(second.Revision, first.Revision);
  EXPECT_EQ(documentsPublished().size(), 2u);
}

// Declining is not an error: the call succeeds with no value and the old document stays.
// Discarding lets the same call go ahead.
TEST_F(ReaderTest, UnsavedEditsAskBeforeOpening) {
  const auto a = dir.write("a.md", "a");
  const auto b = dir.write("b.md", "b");
  open(a);

  reader().SetDirty(true);
  window->queueMessage(0);  // "取消"
  auto kept = reader().openPath(b);
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept.value().has_value());
  EXPECT_EQ(reader().Current()->Path, a);

  window->queueMessage(1);  // "放弃更改"
  auto opened = reader().openPath(b);
  ASSERT_TRUE(opened.ok());
  ASSERT_TRUE(opened.value().has_value());
  EXPECT_EQ(reader().Current()->Path, b);

  const auto asked = window->messagesShown();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].type, shell::MessageType::Warning);
  EXPECT_EQ(asked[0].title, "有尚未保存的更改");
  EXPECT_EQ(asked[0].message, "要保存对“a.md”的更改吗？");
  EXPECT_EQ(asked[0].detail, "如果不保存，所做的更改将会丢失。");
  EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"取消", "放弃更改", "保存"}));
  // The default and the cancel button are both 0, so dismissing the question or just confirming it
  // keeps the edits.
  EXPECT_EQ(asked[0].defaultButton, 0);
  EXPECT_EQ(asked[0].cancelButton, 0);
  EXPECT_EQ(window->editedMarks(), (std::vector<bool>{true}));

  // The load cleared dirty: the next open asks nothing.
  open(a);
  EXPECT_EQ(window->messagesShown().size(), 2u);
}

// What asked about the unsaved edits, and what it does once 保存 in the
// question has saved them.
enum class DiscardAsker { openAnother, reset };

struct SaveFirst {
  const char* name;
  DiscardAsker asker;
};

// Runs each test once for every asker. ask() and expectCarriedOn() hide how the askers differ, so
// the tests describe only the order of question, save and next step.
class ReaderSaveFirstTest : public ReaderTest, public ::testing::WithParamInterface<SaveFirst> {
 protected:
  // Asks as the asker does; true when it went ahead at once.
  bool ask(const std::string& other) {
    // Going ahead looks different for each asker: an open returns a document, while Reset returns
    // a plain bool.
    switch (GetParam().asker) {
      case DiscardAsker::openAnother: {
        auto opened = reader().openPath(other);
        EXPECT_TRUE(opened.ok());
        return opened.ok() && opened.value().has_value();
      }
      case DiscardAsker::reset:
        return reader().Reset("new");
    }
    // No enumerator gets here; the return is for the compiler, which does not take the switch as
    // complete.
    return false;
  }

  // Waits until the asker's own step has followed the save.
  void expectCarriedOn(const std::string& other) {
    switch (GetParam().asker) {
      case DiscardAsker::openAnother: {
        // Document 1 is the load of a.md and the other file must be the third, so one more is
        // expected in between, around the save.
        const auto shown = waitForDocument(3);
        ASSERT_FALSE(shown.is_null());
        EXPECT_EQ(shown["path"], other);
        break;
      }
      case DiscardAsker::reset:
        // A reset that had to wait is handed back to the page as a menu command carrying the name
        // given to Reset, as a JSON string with its quotes.
        ASSERT_TRUE(window->waitForEvents("menu-command", 1, std::chrono::seconds(5)));
        EXPECT_EQ(window->events("menu-command").front().payload, "\"new\"");
        break;
    }
  }
};

// The question's save button only asks the page to save, because the edited text is with the page.
// The waiting step needs two things in order: a successful Save, then SetDirty(false) from the
// page.
TEST_P(ReaderSaveFirstTest, SaveInTheQuestionSavesThroughThePageThenCarriesOn) {
  const auto a = dir.write("a.md", "a\n");
  const auto b = dir.write("b.md", "b\n");
  const Document first = open(a);
  reader().SetDirty(true);

  window->queueMessage(2);  // "保存"
  EXPECT_FALSE(ask(b)) << "nothing goes ahead before the edits are saved";
  EXPECT_EQ(reader().Current()->Path, a);
  // The page is asked to save, as its own save command does.
  ASSERT_TRUE(window->waitForEvents("save-requested", 1, std::chrono::seconds(5)));

  // The revision tells the Reader which version the edits were based on; it has to be the current
  // one for the save to be accepted.
  auto saved = reader().Save({window}, "a, edited\n", first.Revision, false);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_EQ(readFile(a), "a, edited\n");
  // Nothing goes ahead before the page has taken the save in.
  EXPECT_EQ(reader().Current()->Path, a);
  EXPECT_TRUE(window->events("menu-command").empty());
  // This is the page's word that it has taken the save in, and it releases the waiting step.
  reader().SetDirty(false);
  expectCarriedOn(b);
  // Still the one question: the step that follows does not ask again.
  EXPECT_EQ(window->messagesShown().size(), 1u);
}

// A failed save drops the waiting step for good. Otherwise a later, unrelated save would suddenly
// open another file or reset the window.
TEST_P(ReaderSaveFirstTest, ASaveThatDoesNotHappenCarriesNothingOn) {
  const auto a = dir.write("a.md", "a\n");
  const auto b = dir.write("b.md", "b\n");
  const Document first = open(a);
  reader().SetDirty(true);
  window->queueMessage(2);  // "保存"
  EXPECT_FALSE(ask(b));
  ASSERT_TRUE(window->waitForEvents("save-requested", 1, std::chrono::seconds(5)));

  // The save fails (the page's revision is stale); a later save of another
  // kind then carries nothing on either.
  auto refused = reader().Save({window}, "x\n", first.Revision - 1, false);
  ASSERT_FALSE(refused.ok());
  reader().SetDirty(false);
  // The refused save changed nothing, so the original revision is still accepted.
  auto later = reader().Save({window}, "a, later\n", first.Revision, false);
  ASSERT_TRUE(later.ok()) << later.message();
  // Nothing was left to go ahead: no task was started.
  reader().SetDirty(false);
  EXPECT_EQ(reader().Current()->Path, a);
  EXPECT_TRUE(window->events("menu-command").empty());
}

// GoogleTest allows only letters, digits and underscores in these names, hence "opening_another".
INSTANTIATE_TEST_SUITE_P(Askers, ReaderSaveFirstTest,
                         ::testing::Values(SaveFirst{"opening_another", DiscardAsker::openAnother},
                                           SaveFirst{"new_document", DiscardAsker::reset}),
                         [](const auto& info) { return std::string(info.param.name); });

// A box that cannot be shown counts as cancel: the open succeeds without a value and the edits
// stay.
TEST_F(ReaderTest, AFailingMessageBoxKeepsTheEdits) {
  const auto a = dir.write("a.md", "a");
  open(a);
  reader().SetDirty(true);
  window->queueMessage(Error{"message box broke"});
  auto result = reader().openPath(dir.write("b.md", "b"));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result.value().has_value());
  EXPECT_EQ(reader().Current()->Path, a);
}

// The queued answers are used in order, one for each dialog. A cancelled dialog is a success
// without a value, while a broken one passes its error on.
TEST_F(ReaderTest, OpenShowsTheDialogAndLoadsTheChoice) {
  const auto path = dir.write("x.md", "x");
  window->queueOpen(std::vector<std::string>{});  // cancelled
  window->queueOpen(std::vector<std::string>{path});
  window->queueOpen(Error{"dialog broke"});

  auto cancelled = reader().Open({window});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled.value().has_value());

  auto opened = reader().Open({window});
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value()->Path, path);

  auto broken = reader().Open({window});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.message(), "dialog broke");

  const auto shown = window->openDialogsShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].title, "打开 Markdown");
  EXPECT_EQ(shown[0].buttonLabel, "打开");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].name, "Markdown");
  EXPECT_EQ(shown[0].filters[0].extensions,
            (std::vector<std::string>{"md", "markdown", "mdown", "mkd"}));
  EXPECT_FALSE(shown[0].chooseDirectory);
  EXPECT_FALSE(shown[0].multiple);
  EXPECT_FALSE(shown[0].showHidden);
  // Nothing known yet, then the shown document's folder.
  EXPECT_EQ(shown[0].defaultPath, "");
  EXPECT_EQ(shown[2].defaultPath, std::filesystem::path(path).parent_path().string());
}

// notes.txt is never created, yet the error is about the extension, so the name is checked before
// the disk. None of the failures may replace the shown document or publish anything.
TEST_F(ReaderTest, ReadErrorsPassThroughAndChangeNothing) {
  const auto good = dir.write("good.md", "g");
  open(good);
  std::filesystem::create_directory(dir / "folder.md");
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {dir / "notes.txt", "请选择 Markdown 文件（.md、.markdown、.mdown 或 .mkd）"},
      {dir / "folder.md", "请选择普通 Markdown 文件"},
  };
  for (const auto& c : cases) {
    auto result = reader().openPath(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.message(), c.message);
  }
  auto missing = reader().openPath(dir / "missing.md");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 finds the text only at the very start, so this is a prefix test.
  EXPECT_EQ(missing.message().rfind("无法找到文件：", 0), 0u) << missing.message();
  EXPECT_EQ(reader().Current()->Path, good);
  EXPECT_EQ(documentsPublished().size(), 1u);
}

// The two ways editors save. Writing in place keeps the same file, while a rename puts a new file
// under the old name, which a watch tied to the old file alone would lose.
struct OutsideChange {
  const char* name;
  bool rename;  // write a new file and rename it over the old one
};

class ReaderOutsideChangeTest : public ReaderTest,
                                public ::testing::WithParamInterface<OutsideChange> {};

TEST_P(ReaderOutsideChangeTest, PublishesTheNewContent) {
  const auto path = dir.write("live.md", "one\n");
  const Document first = open(path);
  if (GetParam().rename) {
    dir.replace("live.md", "two\n");
  } else {
    dir.write("live.md", "two\n");
  }
  const auto changed = waitForDocument(2);
  ASSERT_FALSE(changed.is_null()) << "no document-changed after the outside change";
  EXPECT_EQ(changed["markdown"], "two\n");
  // An outside change does not ask the page to replace its draft; opening and reloading do.
  EXPECT_EQ(changed["replaceDraft"], false);
  EXPECT_EQ(changed["watching"], true);
  EXPECT_EQ(changed["error"], "");
  EXPECT_GT(changed["revision"].get<std::int64_t>(), first.Revision);
  // The key and asset base stay those of the load, so addresses built from them hold across
  // outside changes. Only the revision moves on.
  EXPECT_EQ(changed["recoveryKey"], first.RecoveryKey);
  EXPECT_EQ(changed["assetBase"], first.AssetBase);

  // The watch goes on after a rename-save: a second change arrives too.
  dir.replace("live.md", "three\n");
  const auto again = waitForDocument(3);
  ASSERT_FALSE(again.is_null());
  EXPECT_EQ(again["markdown"], "three\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, ReaderOutsideChangeTest,
                         ::testing::Values(OutsideChange{"in_place", false},
                                           OutsideChange{"rename", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The comparison is on the bytes of the file and not on the normalised text: the CRLF version
// gives the same Markdown but is still published.
TEST_F(ReaderTest, IdenticalBytesPublishNothingButLineEndingsDo) {
  const auto path = dir.write("same.md", "a\nb\n");
  open(path);
  dir.write("same.md", "a\nb\n");
  // Gives a late event time to arrive; without it the count could pass before the watch had
  // reported.
  settle();
  EXPECT_EQ(documentsPublished().size(), 1u);

  dir.write("same.md", "a\r\nb\r\n");
  const auto changed = waitForDocument(2);
  ASSERT_FALSE(changed.is_null());
  EXPECT_EQ(changed["markdown"], "a\nb\n");
}

TEST_F(ReaderTest, InvalidUtf8KeepsThePreviewUntilTheFileIsValidAgain) {
  const auto path = dir.write("enc.md", "good\n");
  open(path);
  // The byte 0xff never occurs in valid UTF-8, so the whole file is refused and the last good text
  // is sent again with a warning.
  dir.write("enc.md", "bad \xff\n");
  const auto warned = waitForDocument(2);
  ASSERT_FALSE(warned.is_null());
  EXPECT_EQ(warned["markdown"], "good\n");
  EXPECT_EQ(warned["error"],
            "文件暂时无法读取，已保留上次预览：文件不是 UTF-8 编码，请先将文件转换为 UTF-8");
  EXPECT_EQ(warned["watching"], true);

  dir.write("enc.md", "fixed\n");
  const auto fixed = waitForDocument(3);
  ASSERT_FALSE(fixed.is_null());
  EXPECT_EQ(fixed["markdown"], "fixed\n");
  EXPECT_EQ(fixed["error"], "");
}

// The documents count up as load 1, warning 2, return 3 and a further change 4. While the file is
// missing the watch goes on, which is how its return is noticed.
TEST_F(ReaderTest, ADeletedFileIsFollowedAgainWhenItComesBack) {
  const auto path = dir.write("gone.md", "still here\n");
  open(path);
  std::filesystem::remove(path);
  const auto warned = waitForDocument(2);
  ASSERT_FALSE(warned.is_null());
  EXPECT_EQ(warned["markdown"], "still here\n");
  EXPECT_EQ(warned["error"], "文件暂时无法读取，已保留上次预览：无法找到文件：文件不存在");
  EXPECT_EQ(warned["watching"], true);
  EXPECT_EQ(warned["replaceDraft"], false);

  // Written again at the same path, as a program that deletes before it
  // writes does: read, the warning gone, and followed from then on.
  dir.write("gone.md", "back\n");
  const auto back = waitForDocument(3);
  ASSERT_FALSE(back.is_null());
  EXPECT_EQ(back["markdown"], "back\n");
  EXPECT_EQ(back["error"], "");
  EXPECT_EQ(back["watching"], true);
  EXPECT_EQ(back["replaceDraft"], false);

  dir.replace("gone.md", "later\n");
  const auto later = waitForDocument(4);
  ASSERT_FALSE(later.is_null());
  EXPECT_EQ(later["markdown"], "later\n");
}

// How a document's watch can stop, and the warning it then carries.
enum class WatchStop { unavailableAtOpen, folderRemoved };

// The warning is compared as a prefix, because the first kind goes on with the shell's own reason.
struct StoppedWatch {
  const char* name;
  WatchStop way;
  const char* warning;
};

class ReaderReloadAfterStopTest : public ReaderTest,
                                  public ::testing::WithParamInterface<StoppedWatch> {
 protected:
  // Leaves a document that is shown but no longer watched. In the first way the failure lasts only
  // for the open, so that the later reload can get a watch again.
  void stopWatching(const std::string& file) {
    switch (GetParam().way) {
      case WatchStop::unavailableAtOpen:
        shell.failWatchesWith("no watches left");
        open(file);
        shell.failWatchesWith("");
        break;
      case WatchStop::folderRemoved:
        open(file);
        // Removes the folder as well as the file. With the folder gone the watch ends, unlike
        // after a plain deletion, where it goes on.
        std::filesystem::remove_all(std::filesystem::path(file).parent_path());
        // The removal's batch, then the watch's end.
        ASSERT_FALSE(waitForDocument(3).is_null());
        break;
    }
  }
};

TEST_P(ReaderReloadAfterStopTest, ReloadReadsTheFileAndFollowsItAgain) {
  const auto file = dir.write("sub/doc.md", "first\n");
  stopWatching(file);
  const auto stopped = reader().Current();
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->Watching);
  EXPECT_EQ(stopped->Error.rfind(GetParam().warning, 0), 0u) << stopped->Error;

  // In the folder_removed case the folder has to be made again here too, before there is anything
  // to reload.
  dir.write("sub/doc.md", "second\n");
  auto reloaded = reader().Reload();
  ASSERT_TRUE(reloaded.ok()) << reloaded.message();
  ASSERT_TRUE(reloaded.value());
  EXPECT_EQ(reloaded.value()->Markdown, "second\n");
  EXPECT_TRUE(reloaded.value()->Watching);
  EXPECT_EQ(reloaded.value()->Error, "");
  const auto shown = documentsPublished();
  // The page must be told of the recovery as well as the caller, or it would go on showing the old
  // warning.
  EXPECT_EQ(shown.back()["watching"], true);
  EXPECT_EQ(shown.back()["error"], "");

  // Followed again: a change made afterwards shows without a reload.
  dir.replace("sub/doc.md", "third\n");
  // Counted from what has been published so far, since the two ways of stopping publish different
  // numbers of documents before this point.
  const auto followed = waitForDocument(shown.size() + 1);
  ASSERT_FALSE(followed.is_null());
  EXPECT_EQ(followed["markdown"], "third\n");
  EXPECT_EQ(followed["watching"], true);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReaderReloadAfterStopTest,
                         ::testing::Values(StoppedWatch{"watch_unavailable_at_open",
                                                        WatchStop::unavailableAtOpen,
                                                        "自动刷新暂不可用，可手动刷新："},
                                           StoppedWatch{"folder_removed", WatchStop::folderRemoved,
                                                        "文件监听已停止，请重新打开文件"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The two documents counted are the two opens. Opening b.md ends the interest in a.md, whose later
// change must neither be published nor replace the shown text.
TEST_F(ReaderTest, AChangeSeenByAnEarlierDocumentsWatchPublishesNothing) {
  const auto a = dir.write("a.md", "a\n");
  const auto b = dir.write("b.md", "b\n");
  open(a);
  open(b);
  dir.write("a.md", "changed\n");
  settle();
  const auto published = documentsPublished();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(reader().Current()->Markdown, "b\n");
}

TEST_F(ReaderTest, ReloadOfAnUnchangedFilePublishesOnce) {
  const auto path = dir.write("r.md", "r\n");
  const Document first = open(path);
  auto reloaded = reader().Reload();
  ASSERT_TRUE(reloaded.ok());
  ASSERT_TRUE(reloaded.value());
  EXPECT_TRUE(reloaded.value()->ReplaceDraft);
  // Exactly one step up: an unchanged file goes straight to the reload's own document, with no
  // outside change published before it.
  EXPECT_EQ(reloaded.value()->Revision, first.Revision + 1);
  const auto published = documentsPublished();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1]["replaceDraft"], true);
}

// The count of two includes the open. Reload first publishes the new text as an outside change,
// then fails because the file still cannot be watched, so the page has the new content even though
// the call returns an error.
TEST_F(ReaderTest, ReloadOfAChangedUnwatchedFilePublishesTwiceThenFails) {
  shell.failWatchesWith("no watches left");
  const auto path = dir.write("u.md", "old\n");
  const Document first = open(path);
  EXPECT_FALSE(first.Watching);
  EXPECT_EQ(first.Error, "自动刷新暂不可用，可手动刷新：no watches left");

  dir.write("u.md", "new\n");
  auto reloaded = reader().Reload();
  ASSERT_FALSE(reloaded.ok());
  EXPECT_EQ(reloaded.message(), "自动刷新暂不可用，可手动刷新：no watches left");
  const auto published = documentsPublished();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1]["markdown"], "new\n");
  EXPECT_EQ(published[1]["replaceDraft"], false);
}

// Three documents in all: the open, the change that Reload finds, and the reload itself. Only the
// last one replaces the draft.
TEST_F(ReaderTest, ReloadOfAChangedWatchedFilePublishesTwice) {
  const auto path = dir.write("c.md", "old\n");
  open(path);
  // Change and reload before the watch's debounce window closes.
  dir.write("c.md", "new\n");
  auto reloaded = reader().Reload();
  ASSERT_TRUE(reloaded.ok());
  EXPECT_EQ(reloaded.value()->Markdown, "new\n");
  auto published = documentsPublished();
  ASSERT_GE(published.size(), 3u);
  EXPECT_EQ(published[1]["replaceDraft"], false);
  EXPECT_EQ(published[2]["replaceDraft"], true);
  EXPECT_EQ(published[2]["markdown"], "new\n");
  // The watch's own batch then finds identical bytes and publishes nothing.
  settle();
  EXPECT_EQ(documentsPublished().size(), 3u);
}

// With nothing open, Reload succeeds without a value, just as it does when the user keeps the
// edits.
TEST_F(ReaderTest, ReloadWithoutADocumentAndWithEditsKept) {
  auto none = reader().Reload();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  open(dir.write("k.md", "k"));
  reader().SetDirty(true);
  window->queueMessage(0);
  auto kept = reader().Reload();
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept.value().has_value());
  EXPECT_EQ(documentsPublished().size(), 1u);
}

TEST_F(ReaderTest, ResetLetsGoOfTheDocument) {
  const auto path = dir.write("reset.md", "x\n");
  open(path);
  // Clears the events of the open, so that the empty list below shows that Reset itself publishes
  // nothing.
  window->clearRecords();
  EXPECT_TRUE(reader().Reset(""));
  EXPECT_FALSE(reader().Current().has_value());
  EXPECT_EQ(window->title(), "静笺 · Nolu");
  EXPECT_TRUE(window->events().empty());
  // The watch ended: an outside change publishes nothing.
  dir.write("reset.md", "y\n");
  settle();
  EXPECT_TRUE(window->events().empty());

  // Edits are asked about even when no document is open, and cancelling makes Reset return false.
  reader().SetDirty(true);
  window->queueMessage(0);
  EXPECT_FALSE(reader().Reset(""));
}

// A link is resolved from the folder of the document shown, percent-decoded and with its fragment
// dropped, and may lead only to files beneath the root.
TEST_F(ReaderTest, OpenRelativeFollowsLinksInsideTheRoot) {
  const auto from = dir.write("docs/index.md", "[next](sub/My%20Notes.md#intro)");
  const auto to = dir.write("docs/sub/My Notes.md", "next");
  dir.write("outside.md", "no");
  auto none = reader().OpenRelative("a.md");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.message(), "请先打开文件");

  open(from);
  auto followed = reader().OpenRelative("sub/My%20Notes.md#intro");
  ASSERT_TRUE(followed.ok()) << followed.message();
  EXPECT_EQ(followed.value()->Path, to);
  // The root stays the first document's folder, so the asset base names the
  // sub folder below the token.
  EXPECT_EQ(followed.value()->ResourceRoot, dir / "docs");
  EXPECT_EQ(followed.value()->AssetBase,
            "localasset://localhost/" + followed.value()->RecoveryKey + "/sub/");

  // From docs/sub two steps up lead to the temporary folder, above the root docs. The file exists
  // there, so the refusal comes from the root rule alone.
  auto out = reader().OpenRelative("../../outside.md");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), "链接超出允许的文档根目录，请先在文件菜单中选择根目录");
  EXPECT_EQ(reader().Current()->Path, to);
}

TEST_F(ReaderTest, LoadsFailAfterClose) {
  const auto path = dir.write("late.md", "x");
  // The dialog has a valid choice waiting, so the error below can come only from the Reader being
  // closed.
  window->queueOpen(std::vector<std::string>{path});
  reader().close();
  auto result = reader().Open({window});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.message(), "窗口已关闭");
  EXPECT_FALSE(reader().Current().has_value());
}

TEST_F(ReaderTest, OpenExternalAcceptsOnlyWebAndMailLinks) {
  struct Case {
    const char* url;
    const char* error;  // empty: handed to the shell
  } cases[] = {
      {"https://example.org/a?b#c", ""},          {"HTTP://example.org", ""},
      {"mailto:someone@example.org", ""},         {"javascript:alert(1)", "不支持此链接类型"},
      {"file:///etc/passwd", "不支持此链接类型"}, {"nolu://localhost/other", "不支持此链接类型"},
      {"no scheme", "不支持此链接类型"},          {"https:\x01//x", "不支持此链接类型"},
      {"https:///path", "链接地址不完整"},        {"http:relative", "链接地址不完整"},
  };
  for (const auto& c : cases) {
    const Status s = reader().OpenExternal(c.url);
    if (*c.error) {
      ASSERT_FALSE(s.ok()) << c.url;
      EXPECT_EQ(s.message(), c.error) << c.url;
    } else {
      EXPECT_TRUE(s.ok()) << c.url;
    }
  }
  // The whole list is compared, so it shows both that no refused link reached the shell and that
  // accepted ones arrive exactly as written, capitals included.
  EXPECT_EQ(shell.externalUrls(),
            (std::vector<std::string>{"https://example.org/a?b#c", "HTTP://example.org",
                                      "mailto:someone@example.org"}));
}

}  // namespace
}  // namespace nolu
