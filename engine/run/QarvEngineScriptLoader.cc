/*
 * Loads a script file and accepts it only if the file did not change while it was parsed and
 * passes the type, permission and owner checks. Each failure fills the reason and sets errno for
 * the caller. loadChecked goes through the same load on the daemon's private copy, checks that the
 * engine's uid owns it, then points the script back at the user's path.
 */
#include "QarvEngineScriptLoader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QarvScript.h"

namespace {

bool sameFileUnchanged(const struct stat& before, const struct stat& after) {
  // Device, inode, size and change time must all match. Writing to the file or renaming another
  // over the path changes at least one of them.
  return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
         before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

}  // namespace

std::optional<std::string> QarvEngineScriptLoader::distrust(const struct stat& file, uid_t scriptUid) {
  if (!S_ISREG(file.st_mode)) return "not a regular file";
  if (file.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
  // Root-owned files pass, and so do files owned by the uid the script names. A script naming uid
  // 501 in a file owned by 502 is refused.
  if (file.st_uid != 0 && file.st_uid != scriptUid)
    return "owned by uid " + std::to_string(file.st_uid) + ", which is neither root nor the script's uid " +
           std::to_string(scriptUid);
  return std::nullopt;
}

std::unique_ptr<QarvScript> QarvEngineScriptLoader::load(const std::string& path, std::string* reason) {
  struct stat before {};
  if (stat(path.c_str(), &before) != 0) {
    // errno is saved because building the reason string may change it.
    const int error = errno;
    *reason = path + ": " + std::strerror(error);
    errno = error;
    return nullptr;
  }
  std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(path, reason);
  if (!script) {
    errno = EINVAL;
    return nullptr;
  }
  struct stat after {};
  if (stat(path.c_str(), &after) != 0 || !sameFileUnchanged(before, after)) {
    *reason = path + ": the file changed while it was read";
    errno = EAGAIN;
    return nullptr;
  }
  // The checks use the stat taken before parsing, which the second stat has just shown is still
  // current.
  if (std::optional<std::string> problem = distrust(before, script->uid())) {
    *reason = path + ": " + *problem;
    errno = EPERM;
    return nullptr;
  }
  return script;
}

std::unique_ptr<QarvScript> QarvEngineScriptLoader::loadChecked(const std::string& checkedCopy,
                                                                const std::string& scriptPath, std::string* reason) {
  std::unique_ptr<QarvScript> script = load(checkedCopy, reason);
  if (!script) return nullptr;
  // The copy must belong to the engine's effective uid, beyond the owner check load already made.
  if (script->fileOwnerUid() != geteuid()) {
    *reason = checkedCopy + ": the checked copy of " + scriptPath + " is not the daemon's";
    errno = EPERM;
    return nullptr;
  }
  script->setScriptFilePath(scriptPath);
  return script;
}
