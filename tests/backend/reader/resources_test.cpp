// The resource root on the Reader: choosing a wider root, resetting it, the
// checks of setResourceRoot, and the rule that carries a root over to later
// documents beneath it.
#include "assets/resources.h"

#include <filesystem>
#include <future>

#include "fixtures.h"
#include "gated_window.h"

namespace nolu {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;

// Runs the reader's resource-root calls against real files in a temporary directory and a fake
// window. Most tests open a document, queue the answer the directory dialog will give, make the
// call, and compare the returned document with an earlier copy or with what the reader holds as
// current. Refusals go through one helper that checks the message and that root and asset base did
// not move. Answers have to be queued before the call that shows the dialog.
constexpr char kOpenFirst[] = "请先打开本机 Markdown 文件";
constexpr char kChooseAncestor[] = "请选择包含当前文档的上级目录";
constexpr char kSwitched[] = "文档已切换，请重新选择目录";

class ReaderResourceRootTest : public AppFixture {
 protected:
  // A failed or declined open is recorded as a test failure or gives an empty Document, so callers
  // can use the result without checking it.
  Document open(const std::string& path) {
    auto opened = reader().openPath(path);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.message());
    if (!opened.ok() || !opened.value()) return {};
    return *opened.value();
  }
  Result<MaybeDocument> choose(const std::string& directory) {
    window->queueOpen(std::vector<std::string>{directory});
    return reader().ChooseResourceRoot(shell::CallContext{window});
  }
  // Expects an error and the current document exactly as it was.
  void expectUnchanged(const Result<MaybeDocument>& result, const std::string& message,
                       const Document& before) {
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.message(), message);
    const MaybeDocument now = reader().Current();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->AssetBase, before.AssetBase);
    EXPECT_EQ(now->ResourceRoot, before.ResourceRoot);
  }
};

TEST_F(ReaderResourceRootTest, ChoosingAnAncestorWidensTheRootWithoutPublishing) {
  const std::string doc = dir.write("notes/2024 plans/图/a.md", "# a");
  // This copy is taken before the choice and serves as the baseline for revision, text and
  // recovery key.
  const Document d = open(doc);
  auto chosen = choose(dir / "notes");
  ASSERT_TRUE(chosen.ok()) << chosen.message();
  ASSERT_TRUE(chosen.value());
  const Document& c = *chosen.value();
  EXPECT_EQ(c.ResourceRoot, dir / "notes");
  // The asset base ends in the document's folder relative to the root. With the root at notes,
  // what remains is "2024 plans/图/": the space becomes %20, 图 becomes its three UTF-8 bytes, and
  // the slashes stay as they are.
  EXPECT_EQ(c.AssetBase, "localasset://localhost/" + d.RecoveryKey + "/2024%20plans/%E5%9B%BE/");
  EXPECT_EQ(c.Revision, d.Revision);
  EXPECT_EQ(c.Markdown, d.Markdown);
  EXPECT_EQ(c.RecoveryKey, d.RecoveryKey);
  EXPECT_EQ(reader().Current()->AssetBase, c.AssetBase);
  EXPECT_EQ(reader().Current()->ResourceRoot, c.ResourceRoot);
  // The single publication comes from open(); the choice hands the changed document to its caller
  // and publishes nothing.
  EXPECT_EQ(documentsPublished().size(), 1u);

  const auto shown = window->openDialogsShown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "选择文档根目录（包含当前文档和图片）");
  // The dialog starts in the document's own folder, so the user only has to walk upwards.
  EXPECT_EQ(shown[0].defaultPath, dir / "notes/2024 plans/图");
  EXPECT_EQ(shown[0].buttonLabel, "使用此目录");
  EXPECT_EQ(shown[0].message, "");
  EXPECT_TRUE(shown[0].filters.empty());
  EXPECT_TRUE(shown[0].chooseDirectory);
  EXPECT_FALSE(shown[0].multiple);
  EXPECT_FALSE(shown[0].showHidden);
}

TEST_F(ReaderResourceRootTest, OnlyDirectoriesThatHoldTheDocumentAreAccepted) {
  const std::string doc = dir.write("notes/sub/a.md", "a");
  dir.write("notes/file.txt", "x");
  fs::create_directories(dir / "notes/sibling");
  fs::create_directories(dir / "notes/sub/below");
  // "notesx" begins with the same letters as "notes" but does not hold the document, so a plain
  // string prefix is not enough to accept a root.
  fs::create_directories(dir / "notesx");
  const Document d = open(doc);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {dir / "notes/sibling", kChooseAncestor},  {dir / "notes/sub/below", kChooseAncestor},
      {dir / "notes/file.txt", kChooseAncestor}, {dir / "notesx", kChooseAncestor},
      {dir / "missing", "文件不存在"},
  };
  for (const auto& [path, message] : refused) {
    SCOPED_TRACE(path);
    // Each refusal is compared with the state right after opening, so a change made by an earlier
    // one would show up too.
    expectUnchanged(choose(path), message, d);
  }
  auto grandparent = choose(dir.path());
  ASSERT_TRUE(grandparent.ok()) << grandparent.message();
  EXPECT_EQ(grandparent.value()->ResourceRoot, dir.path());
  EXPECT_EQ(grandparent.value()->AssetBase,
            "localasset://localhost/" + d.RecoveryKey + "/notes/sub/");
  // The filesystem root holds every absolute path and is the one directory whose own text ends in
  // a slash.
  auto root = choose("/");
  ASSERT_TRUE(root.ok()) << root.message();
  EXPECT_EQ(root.value()->ResourceRoot, "/");
}

TEST_F(ReaderResourceRootTest, ALinkToAnAncestorStoresItsTarget) {
  const std::string doc = dir.write("notes/sub/a.md", "a");
  fs::create_directory_symlink(dir / "notes", dir / "shortcut");
  open(doc);
  auto chosen = choose(dir / "shortcut");
  ASSERT_TRUE(chosen.ok()) << chosen.message();
  // The link's target is stored, not the path that was picked, so the root is spelled like the
  // document's own path.
  EXPECT_EQ(chosen.value()->ResourceRoot, dir / "notes");
  EXPECT_EQ(reader().Current()->ResourceRoot, dir / "notes");
}

TEST_F(ReaderResourceRootTest, CancellingOrAFailingDialogChangesNothing) {
  const Document d = open(dir.write("notes/a.md", "a"));
  // An empty selection stands for a cancelled dialog: the call succeeds but carries no document,
  // unlike the error below.
  window->queueOpen(std::vector<std::string>{});
  auto cancelled = reader().ChooseResourceRoot(shell::CallContext{window});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_FALSE(cancelled.value());
  window->queueOpen(fail("对话框坏了"));
  expectUnchanged(reader().ChooseResourceRoot(shell::CallContext{window}), "对话框坏了", d);
}

TEST_F(ReaderResourceRootTest, WithoutADocumentThereIsNoRoot) {
  auto chosen = reader().ChooseResourceRoot(shell::CallContext{window});
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.message(), kOpenFirst);
  // The check for a document comes before the dialog, so the user is not asked in vain.
  EXPECT_TRUE(window->openDialogsShown().empty());
  auto reset = reader().ResetResourceRoot();
  ASSERT_FALSE(reset.ok());
  EXPECT_EQ(reset.message(), kOpenFirst);
}

TEST_F(ReaderResourceRootTest, ADocumentOpenedDuringTheDialogRefusesTheChoice) {
  const std::string a = dir.write("notes/a.md", "a");
  const std::string b = dir.write("notes/b.md", "b");
  open(a);
  testing::GatedWindow gated(*window);
  // This directory holds both a.md and b.md, so only the switch of documents can explain the
  // refusal.
  window->queueOpen(std::vector<std::string>{dir.path()});
  auto pending = std::async(
      std::launch::async, [&] { return reader().ChooseResourceRoot(shell::CallContext{&gated}); });
  // Opening b before the dialog is up could let the call start with b as its document, and no
  // switch would be noticed.
  gated.waitUntilOpen();
  const Document opened = open(b);
  gated.release();
  expectUnchanged(pending.get(), kSwitched, opened);
}

TEST_F(ReaderResourceRootTest, ResetGoesBackToTheDocumentsDirectory) {
  const std::string doc = dir.write("notes/sub/a.md", "a");
  const Document d = open(doc);
  // The root is widened first so that the reset has something to undo.
  ASSERT_TRUE(choose(dir / "notes").ok());
  auto reset = reader().ResetResourceRoot();
  ASSERT_TRUE(reset.ok()) << reset.message();
  EXPECT_EQ(reset.value()->ResourceRoot, dir / "notes/sub");
  EXPECT_EQ(reset.value()->AssetBase, d.AssetBase);
  EXPECT_EQ(reset.value()->Revision, d.Revision);
  EXPECT_EQ(documentsPublished().size(), 1u);
}

TEST_F(ReaderResourceRootTest, AfterCloseTheRootStays) {
  const std::string doc = dir.write("notes/sub/a.md", "a");
  const Document d = open(doc);
  reader().close();
  // Closing leaves the document readable through Current(), root included, but its root can no
  // longer be changed.
  expectUnchanged(reader().ResetResourceRoot(), kSwitched, d);
  // Naming the right document does not help either: the directory and path given here would fit,
  // yet the call is refused after close().
  auto direct = reader().setResourceRoot(dir / "notes", doc);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.message(), kSwitched);
}

TEST_F(ReaderResourceRootTest, TheRootCarriesOverToDocumentsBeneathIt) {
  const std::string first = dir.write("notes/x.md", "x");
  const std::string below = dir.write("notes/sub/y.md", "y");
  const std::string other = dir.write("notes/other/b.md", "b");
  const std::string elsewhere = dir.write("elsewhere/c.md", "c");

  // A defaulted root carries over too.
  open(first);
  // On its own y.md would get notes/sub; it keeps notes because it lies beneath the root x.md was
  // given.
  EXPECT_EQ(open(below).ResourceRoot, dir / "notes");

  // The current document is y.md, so this narrows the root to notes/sub before notes is chosen
  // explicitly.
  ASSERT_TRUE(reader().ResetResourceRoot().ok());
  ASSERT_TRUE(choose(dir / "notes").ok());
  const Document o = open(other);
  EXPECT_EQ(o.ResourceRoot, dir / "notes");
  EXPECT_EQ(o.AssetBase, "localasset://localhost/" + o.RecoveryKey + "/other/");
  // This file lies outside notes, so its own folder becomes the root.
  EXPECT_EQ(open(elsewhere).ResourceRoot, dir / "elsewhere");

  ASSERT_TRUE(choose(dir.path()).ok());
  ASSERT_TRUE(reader().Reset(""));
  // x.md lies beneath the widened root, yet it gets its own folder: Reset() ended the carrying
  // over.
  EXPECT_EQ(open(first).ResourceRoot, dir / "notes");
}

}  // namespace
}  // namespace nolu
