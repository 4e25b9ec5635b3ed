// Paths, folder walks, rows and sizes of the browser over hand-built trees.
#include "browse.h"

#include <gtest/gtest.h>

namespace lanhaul::window {
namespace {

// Builds an empty folder node that the caller owns; moving it into a parent's children or a
// share's tree passes that ownership on.
std::unique_ptr<DirectoryEntry> dir(const std::string& name) { return std::make_unique<DirectoryEntry>(name); }

// h/s: sub/{two.txt}, a.txt (10), deep/sub/{x (5000)}; h/other: unscanned; g/s.
ShareList sampleShares() {
  // Two folders are called "sub", one at the top and one below "deep", so a walk that ends in the
  // wrong one is noticed. The tests reach entries by index, so the order of children and shares
  // matters.
  ShareList shares;
  auto root = dir("root");
  auto sub = dir("sub");
  sub->children.push_back(std::make_unique<FileEntry>("two.txt", 8));
  root->children.push_back(std::move(sub));
  root->children.push_back(std::make_unique<FileEntry>("a.txt", 10));
  auto deep = dir("deep");
  auto deepSub = dir("sub");
  deepSub->children.push_back(std::make_unique<FileEntry>("x", 5000));
  deep->children.push_back(std::move(deepSub));
  root->children.push_back(std::move(deep));
  shares.push_back(std::make_unique<ShareRecord>("h", "s"));
  shares.back()->tree = std::move(root);
  // This record gets no tree, which stands for a share that is known but not scanned yet.
  shares.push_back(std::make_unique<ShareRecord>("h", "other"));
  shares.push_back(std::make_unique<ShareRecord>("g", "s"));
  shares.back()->tree = dir("root");
  return shares;
}

TEST(BrowseTest, FindShareComparesHostAndShareExactly) {
  const ShareList shares = sampleShares();
  EXPECT_EQ(findShare(shares, "h/s"), shares[0].get());
  EXPECT_EQ(findShare(shares, "h/s/sub/more"), shares[0].get());
  EXPECT_EQ(findShare(shares, "h/other/x"), shares[1].get());
  EXPECT_EQ(findShare(shares, "g/s"), shares[2].get());
  // Near misses: a missing or empty share part, another letter case, and names that merely begin
  // or end with a real one.
  for (const char* none : {"", "h", "h/", "h/S", "H/s", "h/ss", "h/s2/x", "hh/s"}) {
    EXPECT_EQ(findShare(shares, none), nullptr) << none;
  }
}

TEST(BrowseTest, PathInShareIsTheTextBehindTheSecondSlash) {
  // A trailing slash behind the folder part is kept, as in "a/b/", while "h/s" and "h/s/" both
  // give an empty text.
  const struct {
    const char* path;
    const char* inShare;
  } cases[] = {{"", ""}, {"h", ""}, {"h/s", ""}, {"h/s/", ""}, {"h/s/a", "a"}, {"h/s/a/b/", "a/b/"}};
  for (const auto& c : cases) EXPECT_EQ(pathInShare(c.path), c.inShare) << c.path;
}

TEST(BrowseTest, ResolveWalksFoldersAndStaysOnAMissingComponent) {
  const ShareList shares = sampleShares();
  const DirectoryEntry* root = shares[0]->tree.get();
  // The cast relies on sampleShares() putting the folder "sub" first and "deep" third; index 1 is
  // a file.
  const auto* sub = static_cast<const DirectoryEntry*>(root->children[0].get());
  const auto* deepSub =
      static_cast<const DirectoryEntry*>(static_cast<const DirectoryEntry*>(root->children[2].get())->children[0].get());
  EXPECT_EQ(resolveDirectory(shares, "h/s"), root);
  EXPECT_EQ(resolveDirectory(shares, "h/s/sub"), sub);
  EXPECT_EQ(resolveDirectory(shares, "h/s/deep/sub"), deepSub);
  // A missing folder leaves the walk where it is: the top-level sub.
  EXPECT_EQ(resolveDirectory(shares, "h/s/missing/sub"), sub);
  // A file is not a folder to walk into.
  EXPECT_EQ(resolveDirectory(shares, "h/s/a.txt"), root);
  // Names compare by exact case, so "Sub" matches nothing and the walk stays at the root.
  EXPECT_EQ(resolveDirectory(shares, "h/s/Sub"), root);
  EXPECT_EQ(resolveDirectory(shares, "h/other"), nullptr);  // not scanned yet
  EXPECT_EQ(resolveDirectory(shares, "h/nothing/sub"), nullptr);
  EXPECT_EQ(resolveDirectory(shares, "h"), nullptr);
}

TEST(BrowseTest, CollapseParentCutsTwoComponents) {
  // The ".." goes together with the component before it. It counts only as a whole component:
  // "a.." is an ordinary name and stays.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"h/s/a/..", "h/s"}, {"h/s/..", "h"}, {"h/..", ""}, {"..", ""}, {"h/s/a", "h/s/a"}, {"", ""},
               {"h/s/a..", "h/s/a.."}};
  for (const auto& c : cases) EXPECT_EQ(collapseParent(c.in), c.out) << c.in;
}

TEST(BrowseTest, FormatSizeUsesAUnitFromFourOfItUpward) {
  // Division truncates: 4194303 bytes are one short of 4096 KB and show as 4095 KB. 3 GiB is still
  // below four GB, so it shows as 3072 MB.
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {{0, "0 B"},
               {4095, "4095 B"},
               {4096, "4 KB"},
               {4194303, "4095 KB"},
               {4194304, "4 MB"},
               {5ull << 20, "5 MB"},
               {3ull << 30, "3072 MB"},
               {4294967295ull, "4095 MB"},
               {4294967296ull, "4 GB"},
               {5ull << 30, "5 GB"},
               {UINT64_MAX, "17179869183 GB"}};
  for (const auto& c : cases) EXPECT_EQ(formatSize(c.n), c.text) << c.n;
}

TEST(BrowseTest, RowsStartWithTheParentRowAndSumFolders) {
  const ShareList shares = sampleShares();
  // Rows keep the tree's order, unsorted. A folder's size counts files at any depth: "deep" holds
  // only deep/sub/x, and 5000 / 1024 truncates to 4 KB.
  const std::vector<FileRow> want = {{"", "..", "Directory", " "},
                                     {"", "sub", "Directory", "8 B"},
                                     {"", "a.txt", "File", "10 B"},
                                     {"", "deep", "Directory", "4 KB"}};
  EXPECT_EQ(fileRows(resolveDirectory(shares, "h/s")), want);
  // An empty folder still has its ".." row, whereas a null folder gives no rows at all.
  EXPECT_EQ(fileRows(resolveDirectory(shares, "g/s")), std::vector<FileRow>({{"", "..", "Directory", " "}}));
  EXPECT_TRUE(fileRows(nullptr).empty());
}

TEST(BrowseTest, FoldersThatCouldNotBeReadShowWhy) {
  DirectoryEntry dir("root");
  for (ListState state : {ListState::accessDenied, ListState::loginNeeded, ListState::loop}) {
    auto sub = std::make_unique<DirectoryEntry>(listStateText(state));
    sub->state = state;
    // Each folder holds 5 bytes, which shows that the first two states replace the size while the
    // loop state is added behind it.
    sub->children.push_back(std::make_unique<FileEntry>("f", 5));
    dir.children.push_back(std::move(sub));
  }
  const std::vector<FileRow> want = {
      {"", "..", "Directory", " "},
      {"", "access denied", "Directory", "access denied"},
      {"", "login needed", "Directory", "login needed"},
      {"", listStateText(ListState::loop), "Directory", std::string("5 B (") + listStateText(ListState::loop) + ")"}};
  EXPECT_EQ(fileRows(&dir), want);
  // The mark comes from the folder's own state: unreadable children leave the share's name
  // unmarked until the root's state is changed.
  EXPECT_EQ(markedName("h/s", &dir), "h/s");
  dir.state = ListState::loginNeeded;
  EXPECT_EQ(markedName("h/s", &dir), "h/s (login needed)");
  EXPECT_EQ(markedName("h/s", nullptr), "h/s");
}

}  // namespace
}  // namespace lanhaul::window
