/*
 * Checks folderOf against a table of backup scripts in both layouts. Each case expects the item's
 * folder, or nothing when no source explains it.
 */
#include "StovaneOriginalLocation.h"

#include <gtest/gtest.h>

#include "QarvBackupScript.h"
#include "QarvLocalFileSystemObject.h"

namespace {

// A backup script with one local source per path and the chosen layout flag.
std::unique_ptr<QarvBackupScript> scriptOf(const std::vector<std::string>& sources, bool intoDestinationRoot) {
  auto script = std::make_unique<QarvBackupScript>("Daily");
  for (const std::string& source : sources) script->addSource(std::make_unique<QarvLocalFileSystemObject>(source));
  script->mutableBackupOptions().backupToDestinationRoot = intoDestinationRoot;
  return script;
}

}  // namespace

TEST(StovaneOriginalLocation, FindsTheFolderAnItemCameFromInEitherLayout) {
  struct Case {
    std::vector<std::string> sources;
    bool intoRoot;
    std::string versionPath;
    // Nothing means the item cannot be placed, as with two sources sharing the destination's top.
    std::optional<std::string> folder;
  } cases[] = {
      {{"/home/u/docs", "/srv/photos"}, false, "photos/2026/beach.jpg", "/srv/photos/2026"},
      {{"/home/u/docs", "/srv/photos"}, false, "docs", "/home/u"},
      {{"/home/u/docs"}, false, "music/a.mp3", std::nullopt},
      {{"/etc"}, false, "etc/hosts", "/etc"},
      {{"/home/u/docs"}, true, "report.txt", "/home/u/docs"},
      {{"/home/u/docs"}, true, "old/report.txt", "/home/u/docs/old"},
      {{"/home/u/docs", "/srv/photos"}, true, "report.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<std::string> folder =
        StovaneOriginalLocation::folderOf(*scriptOf(c.sources, c.intoRoot), c.versionPath, &why);
    EXPECT_EQ(folder, c.folder) << c.versionPath;
    // A reason must be given exactly when no folder is found, and left empty when one is.
    EXPECT_EQ(why.empty(), c.folder.has_value()) << c.versionPath << ": " << why;
  }
}
