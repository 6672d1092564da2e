/*
 * Lists the log folder through one descriptor, keeps entries that pass looksLikeOurBundle and load
 * as records of the same script file and owner as `current`, and sorts them oldest first. The run
 * just finished is added by its own start date if the listing missed it, so it always takes one of
 * the kept places. Removal then walks from the oldest, skipping that run, until only `keep` (at
 * least one) remain.
 */
#include "QarvRunLogPruner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "FolderRemoval.h"
#include "QarvScriptExecution.h"
#include "SystemLog.h"

namespace {

struct KeptLog {
  double start;
  std::string name;
};

// The folder's own entries: a real folder owned by us named "*.qrvlogs" with a plain-file
// "Description" inside.
bool looksLikeOurBundle(int folderFd, const std::string& name) {
  // Hidden names are refused even with the right extension; fstatat without following links then
  // rejects a link, a non-folder or another user's folder before anything inside is looked at.
  if (!name.ends_with(QarvScriptExecution::kBundleExtension) || name.starts_with(".")) return false;
  struct stat st {};
  if (fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid())
    return false;
  const std::string description = name + "/" + QarvScriptExecution::kDescriptionFile;
  return fstatat(folderFd, description.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

std::string baseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

int QarvRunLogPruner::prune(const std::string& logsFolder, const QarvScriptExecution& current, uid_t owner,
                            std::int64_t keep) {
  const int folderFd = open(logsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folderFd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + logsFolder);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(folderFd), closedir);
  if (!dir) {
    const int error = errno;
    close(folderFd);
    throw std::system_error(error, std::generic_category(), "cannot list " + logsFolder);
  }
  const std::string currentName =
      current.bundlePath().starts_with(logsFolder + "/") ? baseName(current.bundlePath()) : std::string();
  std::vector<KeptLog> logs;
  bool currentListed = false;
  for (;;) {
    // errno is cleared so that a null entry can tell the end of the listing (errno still 0) from a
    // read error.
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (!entry) {
      if (errno != 0) throw std::system_error(errno, std::generic_category(), "cannot list " + logsFolder);
      break;
    }
    const std::string name = entry->d_name;
    if (!looksLikeOurBundle(dirfd(dir.get()), name)) continue;
    try {
      const auto record = QarvScriptExecution::load(logsFolder + "/" + name, false);
      if (record->scriptFilePath() != current.scriptFilePath() || record->scriptOwner() != owner) continue;
      logs.push_back({record->startDate().sinceReference, name});
      currentListed = currentListed || name == currentName;
    } catch (const std::exception&) {
      // A log that cannot be read is nobody's to remove.
    }
  }
  // The current run may be absent from the listing (not saved, or unreadable); it still counts
  // toward the number kept.
  if (!currentListed && !currentName.empty()) logs.push_back({current.startDate().sinceReference, currentName});
  std::sort(logs.begin(), logs.end(), [](const KeptLog& a, const KeptLog& b) {
    return a.start != b.start ? a.start < b.start : a.name < b.name;
  });
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(keep, 1));
  int removed = 0;
  // Example: four runs, the current one second, keep 2: index 0 goes (4 > 2), index 1 is skipped,
  // index 2 goes (3 > 2), and with 2 left the loop stops, leaving runs 1 and 3. A failed removal
  // is not counted, so the loop goes on to a newer log.
  for (std::size_t i = 0; i < logs.size() && logs.size() - static_cast<std::size_t>(removed) > kept; ++i) {
    if (logs[i].name == currentName) continue;
    try {
      FolderRemoval::removeFolder(dirfd(dir.get()), logs[i].name, logsFolder + "/" + logs[i].name);
      ++removed;
    } catch (const std::exception& e) {
      SystemLog::write(std::string("cannot remove an old run log: ") + e.what());
    }
  }
  return removed;
}
