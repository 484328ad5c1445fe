// Going back and forth: a document shown in this run opens again by its
// path, through the same question about unsaved edits as any open; no other
// path does.
#include "fixtures.h"

namespace nolu {
namespace {

using testing::AppFixture;

// Opens two documents during set-up and then asks the reader to go back by path. The second one,
// b, is current when a test starts, so a successful return to a is visible in Current(), and a
// refused, declined or failed one leaves the current document in place.
constexpr char kNotVisited[] = "此文档不在本次浏览记录中";

class VisitedTest : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    a = dir.write("a.md", "a");
    b = dir.write("b.md", "b");
    // This file exists but is not opened, so its refusal cannot come from a missing file.
    never = dir.write("never.md", "n");
    ASSERT_TRUE(reader().openPath(a).ok());
    ASSERT_TRUE(reader().openPath(b).ok());
  }
  std::string a, b, never;
};

TEST_F(VisitedTest, OnlyDocumentsShownInThisRunOpenAgain) {
  auto back = reader().OpenVisited(a);
  ASSERT_TRUE(back.ok()) << back.message();
  ASSERT_TRUE(back.value().has_value());
  EXPECT_EQ(back.value()->Path, a);
  EXPECT_EQ(reader().Current()->Path, a);

  // Paths are matched as text: "./b.md" names the same file as b but is refused.
  for (const std::string& path :
       {never, std::string("/etc/passwd"), dir / "./b.md", std::string()}) {
    auto refused = reader().OpenVisited(path);
    ASSERT_FALSE(refused.ok()) << path;
    EXPECT_EQ(refused.message(), kNotVisited) << path;
  }
  EXPECT_EQ(reader().Current()->Path, a);
}

TEST_F(VisitedTest, AsksAboutUnsavedEditsFirst) {
  reader().SetDirty(true);
  window->queueMessage(0);  // "取消"
  auto kept = reader().OpenVisited(a);
  ASSERT_TRUE(kept.ok()) << kept.message();
  // Declining is a success without a document, not an error.
  EXPECT_FALSE(kept.value().has_value());
  EXPECT_EQ(reader().Current()->Path, b);

  window->queueMessage(1);  // "放弃更改"
  auto back = reader().OpenVisited(a);
  ASSERT_TRUE(back.ok()) << back.message();
  ASSERT_TRUE(back.value().has_value());
  EXPECT_EQ(reader().Current()->Path, a);
}

TEST_F(VisitedTest, AMovedDocumentFailsAsAnOpenWould) {
  std::filesystem::remove(a);
  auto gone = reader().OpenVisited(a);
  ASSERT_FALSE(gone.ok());
  // The path is still in the record, so the failure has to come from loading the file.
  EXPECT_NE(gone.message(), kNotVisited);
  EXPECT_EQ(reader().Current()->Path, b);
}

}  // namespace
}  // namespace nolu
