// Remembering ignored errors in the script file while a run holds its own copy of the script.

#include <gtest/gtest.h>

#include "QarvBackupScript.h"
#include "QarvIgnoredErrors.h"
#include "QarvLocalFileSystemObject.h"
#include "TestSupport.h"

namespace {

TEST(QarvIgnoredErrors, ChangesReachTheFileAndKeepWhatOthersSavedMeanwhile) {
  TestTempDir dir;
  const std::string path = dir.file("s.stovane");
  QarvBackupScript made("Nightly");
  made.addSource(std::make_unique<QarvLocalFileSystemObject>(dir.file("src")));
  made.setDestination(std::make_unique<QarvLocalFileSystemObject>(dir.file("dst")));
  made.setIgnoredErrorCodesIndexes({10200});
  made.saveAs(path);

  std::unique_ptr<QarvScript> running = QarvScript::load(path);
  // Someone renames the script while the run goes on.
  std::unique_ptr<QarvScript> editor = QarvScript::load(path);
  editor->setName("Nightly (renamed)");
  editor->synchronize();

  // Each call starts from the file, which now holds the editor's new name and {10200}: the first
  // call saves {10200, 3050}, the second saves {3050}.
  QarvIgnoredErrors::setIgnored(*running, 3050, true);
  QarvIgnoredErrors::setIgnored(*running, 10200, false);
  EXPECT_TRUE(QarvIgnoredErrors::isIgnored(*running, 3050));
  EXPECT_FALSE(QarvIgnoredErrors::isIgnored(*running, 10200));

  // A fresh load shows what setIgnored saved to disk, not what the running copy holds in memory.
  std::unique_ptr<QarvScript> saved = QarvScript::load(path);
  EXPECT_EQ(saved->ignoredErrorCodesIndexes(), (std::set<int>{3050}));
  // The rename survives because setIgnored saves the copy it loaded, never the running script,
  // whose name is still the old one.
  EXPECT_EQ(saved->name(), "Nightly (renamed)");
}

TEST(QarvIgnoredErrors, AnUnreadableFileLeavesTheRunGoing) {
  TestTempDir dir;
  QarvBackupScript script("Lost");
  script.setScriptFilePath(dir.file("gone.stovane"));
  // No file was ever saved at this path, so setIgnored fails before it reaches the running copy,
  // and the failure goes only to the log.
  EXPECT_NO_THROW(QarvIgnoredErrors::setIgnored(script, 3050, true));
  EXPECT_FALSE(QarvIgnoredErrors::isIgnored(script, 3050)) << "nothing was remembered";
}

}  // namespace
