/*
 * Works out the folder a backed-up item came from, using the script's local sources (file URLs
 * only; other and unparsable URLs are skipped). With the backup at the destination's top, the
 * item's parent path is joined onto the single source. Otherwise the item's first path component
 * is matched against each source's last component.
 */
#include "StovaneOriginalLocation.h"

#include <vector>

#include "QarvBackupOptions.h"
#include "QarvScript.h"
#include "Url.h"

namespace {

// The local folders the script backs up.
std::vector<std::string> localSources(const QarvScript& script) {
  std::vector<std::string> folders;
  for (const auto& source : script.sources()) {
    try {
      const Url url = Url::parse(source->url());
      if (url.isFile()) folders.push_back(url.path());
    } catch (const UrlError&) {
    }
  }
  return folders;
}

std::string parentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// With no slash, npos + 1 wraps to 0 and the whole path is returned.
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string joined(const std::string& folder, const std::string& relative) {
  if (relative.empty()) return folder;
  // Avoids a double slash at the root: joined("/", "etc") is "/etc".
  return (folder == "/" ? std::string() : folder) + "/" + relative;
}

}  // namespace

std::optional<std::string> StovaneOriginalLocation::folderOf(const QarvScript& script, const std::string& versionPath,
                                                             std::string* why) {
  const std::vector<std::string> sources = localSources(script);
  const QarvBackupOptions* options = script.backupOptions();
  if (options && options->backupToDestinationRoot) {
    if (sources.size() != 1) {
      *why = "its backup holds the content of " + std::to_string(sources.size()) +
             " local sources together, so where an item came from is not known";
      return std::nullopt;
    }
    return joined(sources.front(), parentOf(versionPath));
  }
  // One folder per source: the path's first component is the source's name.
  const std::string first = versionPath.substr(0, versionPath.find('/'));
  for (const std::string& source : sources) {
    // A root source has no name to match. For "/srv/photos" and "photos/2026/beach.jpg", "/srv" is
    // joined with "photos/2026", giving "/srv/photos/2026".
    if (source == "/" || lastComponent(source) != first) continue;
    const std::string parent = parentOf(source);
    return joined(parent.empty() ? "/" : parent, parentOf(versionPath));
  }
  *why = "\"" + first + "\" is not the folder of one of its local sources";
  return std::nullopt;
}
