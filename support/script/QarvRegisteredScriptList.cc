/*
 * Expands registered paths into script entries. Folders are listed one level deep, and each
 * candidate file must pass one check: it is a plain file, it is owned by the registrant unless the
 * registrant is root, and it loads as a script.
 */
#include "QarvRegisteredScriptList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "QarvScript.h"

namespace {

void note(const QarvRegisteredScriptList::Log& log, const std::string& line) {
  if (log) log(line);
}

// Names directly inside `folder` that do not begin with ".", in name order.
std::vector<std::string> visibleEntries(const std::string& folder, const QarvRegisteredScriptList::Log& log) {
  std::vector<std::string> names;
  // The unique_ptr closes the directory on every return path.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    note(log, "registered folder " + folder + " cannot be listed; it contributes no scripts");
    return names;
  }
  while (dirent* entry = readdir(dir.get())) {
    // This also drops "." and "..".
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<QarvRegisteredScriptList::Entry> QarvRegisteredScriptList::expand(const std::vector<std::string>& paths,
                                                                              uid_t registrant, const Log& log) {
  std::vector<Entry> scripts;
  auto consider = [&](const std::string& file, bool named) {
    struct stat st {};
    // lstat describes a symbolic link itself, so a link is never S_ISREG and is left out.
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      // Only explicitly registered paths are reported; stray files inside a folder are skipped
      // quietly, while an ownership mismatch is always reported.
      if (named) note(log, "registered script " + file + " is missing or not a plain file");
      return;
    }
    if (registrant != 0 && st.st_uid != registrant) {
      note(log, "registered script " + file + " is left out: it belongs to uid " + std::to_string(st.st_uid) +
                    ", not to uid " + std::to_string(registrant));
      return;
    }
    std::string error;
    if (!QarvScript::scriptWithURL(file, &error)) {
      if (named) note(log, "registered file " + file + " is left out: " + error);
      return;
    }
    Entry entry{st.st_uid, file};
    // Equality compares owner and path, so a file registered both through its folder and by name
    // is kept once, at its first position.
    if (std::find(scripts.begin(), scripts.end(), entry) == scripts.end()) scripts.push_back(std::move(entry));
  };
  for (const std::string& path : paths) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (registrant != 0 && st.st_uid != registrant) {
        note(log, "registered folder " + path + " is left out: it belongs to uid " + std::to_string(st.st_uid));
        continue;
      }
      for (const std::string& name : visibleEntries(path, log)) consider(path + "/" + name, false);
    } else {
      consider(path, true);
    }
  }
  return scripts;
}
