/*
 * Removes a path from the caller's registered scripts, which are kept in the daemon's preferences
 * entry under kRegisteredScriptPathsKey. The argument is made absolute and normalized so it
 * matches the stored form. All equal entries are removed and the entry is saved again. When
 * nothing matched, the error names the parent folder if that folder is registered itself.
 */
#include "StovaneUnregisterCommand.h"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "StovaneDaemonConnection.h"

StovaneUnregisterCommand::StovaneUnregisterCommand(CLI::App& app) {
  command_ = app.add_subcommand("unregister", "Stop the daemon from knowing a registered script or folder");
  command_->add_option("file", file_, "The script file or folder, as it was registered")->required();
}

int StovaneUnregisterCommand::execute(std::ostream& out, std::ostream& err) {
  // The file may be gone already; its registration can still be removed.
  const std::string path = std::filesystem::absolute(file_).lexically_normal().string();
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  PlistDict own = connection.ownPreferences();
  auto registered = own.find(StovaneDaemonConnection::kRegisteredScriptPathsKey);
  if (registered == own.end() || !registered->second.isArray()) {
    err << "stovane: " << path << " is not registered\n";
    return 1;
  }
  PlistArray& paths = registered->second.array();
  // std::remove moves every equal entry, duplicates included, to the end. If it returns end(), no
  // entry matched.
  auto removed = std::remove(paths.begin(), paths.end(), PlistValue(path));
  if (removed == paths.end()) {
    err << "stovane: " << path << " is not registered";
    // Only the immediate parent folder is checked for the hint, not folders further up.
    if (std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::find(paths.begin(), paths.end(), PlistValue(folder.string())) != paths.end())
      err << " by itself: its folder " << folder.string() << " is";
    err << "\n";
    return 1;
  }
  paths.erase(removed, paths.end());
  // The entry is saved only when something was removed, so a miss leaves the preferences
  // untouched.
  connection.saveOwnPreferences(own);
  out << "unregistered " << path << "\n";
  return 0;
}
