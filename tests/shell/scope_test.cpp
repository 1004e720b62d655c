/*
 * Checks which paths a PathScope lets through once folders or single files have been granted, and
 * which choices a DialogRecord confirms. The fixture builds a real folder tree with links, hidden
 * folders and a sibling sharing a name prefix, because the answers depend on what is on disk. A
 * grant returns an error text, empty on success, and has to come before the allows() calls it
 * covers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "shell/scope.hpp"

using namespace corvanel::shell;
namespace fs = std::filesystem;

namespace {

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running side by side apart. Within one process the
    // tests share this path, so SetUp clears it first and TearDown removes it again.
    base = fs::temp_directory_path() / ("corvanel-scope-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "racine/sous/dossier");
    fs::create_directories(base / "racine/corvanel/.verrous");
    fs::create_directories(base / "racine/.cache");
    fs::create_directories(base / "ailleurs");
    fs::create_directories(base / "racine-voisine");
    std::ofstream(base / "ailleurs/secret.txt") << "x";
    std::ofstream(base / "racine/sous/note.txt") << "x";
    // The two links differ in their target: one resolves outside racine, the other back into it,
    // so the text of a path alone cannot tell them apart.
    fs::create_directory_symlink(base / "ailleurs", base / "racine/lien-dehors");
    fs::create_directory_symlink(base / "racine/sous", base / "racine/lien-dedans");
  }
  void TearDown() override { fs::remove_all(base); }
  // rel must be relative, since operator/ drops base in front of an absolute path; a trailing
  // slash in rel is kept.
  std::string at(const std::string& rel) const { return (base / rel).string(); }
  fs::path base;
};

}  // namespace

TEST_F(ScopeTest, RecursiveRootAllowsBelowItAndNothingElse) {
  PathScope scope;
  ASSERT_EQ(scope.allowDirectory(at("racine")), "");
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {at("racine"), true},
      {at("racine/"), true},
      {at("racine/sous/note.txt"), true},
      {at("racine/sous/dossier/nouveau.csv"), true},   // does not exist yet
      {at("racine/./sous//note.txt"), true},
      {at("racine/sous/../sous/note.txt"), true},
      {at("racine/lien-dedans/note.txt"), true},        // a link that stays inside
      {at("racine/../ailleurs/secret.txt"), false},     // `..` out of the root
      {at("racine/sous/../../ailleurs"), false},
      {at("racine/lien-dehors/secret.txt"), false},     // a link pointing out
      {at("racine/lien-dehors/nouveau.txt"), false},
      {at("racine-voisine/x"), false},                  // same prefix, other folder
      {at("racine/.cache/x"), false},                   // hidden sub-folder
      {at("racine/corvanel/.verrous/a.lock"), false},
      {at("racine/sous/.cache"), false},
      {"racine/sous/note.txt", false},                  // not absolute
      {"", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.path;

  // A hidden sub-folder is covered once granted on its own, with what lies below it.
  ASSERT_EQ(scope.allowDirectoryToBe(at("racine/corvanel/.verrous")), "");
  EXPECT_TRUE(scope.allows(at("racine/corvanel/.verrous/a.lock")));
  // The second grant adds to the first without lifting the rule on hidden folders elsewhere under
  // racine.
  EXPECT_FALSE(scope.allows(at("racine/.cache/x")));
}

TEST_F(ScopeTest, SingleFileAllowsThatFileOnly) {
  PathScope scope;
  ASSERT_EQ(scope.allowFile(at("racine/sous/export.csv")), "");  // a new file from the save dialog
  EXPECT_TRUE(scope.allows(at("racine/sous/export.csv")));
  EXPECT_TRUE(scope.allows(at("racine/sous/dossier/../export.csv")));
  // The match is on the whole path: a longer name, a path below the file and its parent folder are
  // all refused.
  EXPECT_FALSE(scope.allows(at("racine/sous/export.csv.tmp")));
  EXPECT_FALSE(scope.allows(at("racine/sous/export.csv/x")));
  EXPECT_FALSE(scope.allows(at("racine/sous")));
}

TEST_F(ScopeTest, GrantsThatCannotBeMadeSayWhy) {
  PathScope scope;
  // The grants run while this array is filled, one after another on the same scope, so the texts
  // are already fixed when the loop compares them.
  struct Case {
    std::string what;
    std::string error;
  } cases[] = {
      {scope.allowDirectory("relatif/dossier"), "Chemin refusé : « relatif/dossier » n'est pas un chemin absolu."},
      {scope.allowDirectory(at("absent")), "Le dossier « " + at("absent") + " » n'existe pas."},
      {scope.allowDirectory(at("racine/sous/note.txt")), "« " + at("racine/sous/note.txt") + " » n'est pas un dossier."},
      {scope.allowFile(at("racine/sous")), "« " + at("racine/sous") + " » est un dossier, pas un fichier."},
      {scope.allowFile(at("absent/x.csv")), "Le dossier de « " + at("absent/x.csv") + " » n'existe pas."},
      {scope.allowFile(""), "Chemin refusé : «  » n'est pas un chemin absolu."},
      {scope.allowDirectoryToBe(at("racine/sous/note.txt")), "« " + at("racine/sous/note.txt") + " » n'est pas un dossier."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.what, c.error);
  // note.txt was refused twice above, and neither failed attempt may leave a grant behind.
  EXPECT_FALSE(scope.allows(at("racine/sous/note.txt")));
}

TEST_F(ScopeTest, DialogRecordKnowsOnlyWhatItsDialogsReturned) {
  DialogRecord record;
  record.folderChosen(at("racine"));
  record.fileChosen(at("racine/sous/export.csv"));
  // Paths are compared after normalisation, so racine/ and racine/sous/.. both count as the chosen
  // racine, but a folder below it does not.
  EXPECT_TRUE(record.fromFolderDialog(at("racine/")));
  EXPECT_TRUE(record.fromFolderDialog(at("racine/sous/..")));
  EXPECT_FALSE(record.fromFolderDialog(at("racine/sous")));
  EXPECT_FALSE(record.fromFolderDialog(at("racine/sous/export.csv")));  // a save-dialog path is no folder grant
  EXPECT_TRUE(record.fromSaveDialog(at("racine/sous/export.csv")));
  EXPECT_FALSE(record.fromSaveDialog(at("racine")));
  EXPECT_FALSE(record.fromFolderDialog("/"));
}
