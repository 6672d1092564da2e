/*
 * Registers a script file or folder for the caller by appending its absolute path to the list in
 * the caller's preferences on the daemon, then reading those preferences back to learn whether the
 * daemon kept it. problemWith judges the path locally before any connection: a missing path, one
 * owned by another user when the caller is not root, or a file that is not a readable script fails
 * with status 1. A path listed already ends with status 0 and nothing is saved.
 */
#include "StovaneRegisterCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ostream>

#include "QarvScript.h"
#include "StovaneDaemonConnection.h"

namespace {

// Why the caller cannot register `path`, or an empty text when it can.
std::string problemWith(const std::string& path) {
  struct stat st {};
  // lstat does not follow a final symlink, so a link is judged by itself: by its own owner, and,
  // being neither a folder nor a regular file, it is refused.
  if (lstat(path.c_str(), &st) != 0) return "it does not exist";
  if (getuid() != 0 && st.st_uid != getuid()) return "it is not yours";
  // A folder is taken without looking inside it; only a regular file is parsed as a script.
  if (S_ISDIR(st.st_mode)) return {};
  if (!S_ISREG(st.st_mode)) return "it is neither a script file nor a folder";
  std::string error;
  if (!QarvScript::scriptWithURL(path, &error)) return error;
  return {};
}

}  // namespace

StovaneRegisterCommand::StovaneRegisterCommand(CLI::App& app) {
  command_ = app.add_subcommand("register", "Register a script (or a folder of scripts) with the daemon");
  command_->add_option("file", file_, "The script file or folder")->required();
}

int StovaneRegisterCommand::execute(std::ostream& out, std::ostream& err) {
  // Made absolute and lexically normal so the same file typed another way matches the stored
  // entry: "docs/../a.qs" typed in /home/u becomes /home/u/a.qs. Symlinks are not resolved.
  const std::string path = std::filesystem::absolute(file_).lexically_normal().string();
  if (std::string problem = problemWith(path); !problem.empty()) {
    err << "stovane: cannot register " << path << ": " << problem << "\n";
    return 1;
  }
  StovaneDaemonConnection connection;
  if (!connection.connect(err)) return 1;
  PlistDict own = connection.ownPreferences();
  PlistValue& registered = own[StovaneDaemonConnection::kRegisteredScriptPathsKey];
  // A missing key or a value of another kind becomes an empty list, so the push below always has
  // an array.
  if (!registered.isArray()) registered = PlistArray{};
  PlistArray& paths = registered.array();
  if (std::find(paths.begin(), paths.end(), PlistValue(path)) != paths.end()) {
    out << path << " is registered already\n";
    return 0;
  }
  paths.push_back(path);
  connection.saveOwnPreferences(own);

  // The daemon keeps only what it agrees the caller owns.
  PlistDict stored = connection.ownPreferences();
  // count() comes first, so a reply without the key yields null instead of at() throwing.
  const PlistValue* kept = stored.count(StovaneDaemonConnection::kRegisteredScriptPathsKey)
                               ? &stored.at(StovaneDaemonConnection::kRegisteredScriptPathsKey)
                               : nullptr;
  if (!kept || !kept->isArray() ||
      std::find(kept->array().begin(), kept->array().end(), PlistValue(path)) == kept->array().end()) {
    err << "stovane: the daemon did not register " << path << " (see the daemon's log)\n";
    return 1;
  }
  out << "registered " << path << "\n";
  return 0;
}
