/*
 * Finds the network share in the configured table that holds a path, and mounts it with /bin/mount
 * when it is not mounted. mountShareHolding() asks unmountedShareHolding() first; when that gives
 * nothing, it reads the table again only to tell "already mounted" apart from "on no share" or an
 * unreadable table. mount() then applies the root and non-root rules, builds the argument list and
 * runs mount(8) with a timeout. Success needs both a good exit status and the mount point showing
 * in the current mount table.
 */
#include "QarvShareMounter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "ChildProcess.h"
#include "MountTable.h"

namespace {

constexpr const char* kSystemTable = "/etc/fstab";

bool mountedAt(const std::string& mountPoint) {
  try {
    return MountTable::current().entryAt(mountPoint) != nullptr;
  } catch (const std::exception&) {
    return false;  // an unreadable mount table shows nothing mounted; mount(8) then says more
  }
}

std::string readFrom(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  off_t offset = 0;
  // pread starts at offset 0 because mount(8) wrote through the same open file and left its offset
  // at the end; reading stops at end of file or on an error.
  while ((n = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::optional<FileSystemTableEntry> QarvShareMounter::unmountedShareHolding(const std::string& path) const {
  try {
    const FileSystemTable table = FileSystemTable::read(tablePath_);
    const FileSystemTableEntry* share = table.networkShareHolding(path);
    // A table that cannot be read, a path on no share and a share mounted now all give nothing;
    // the catch below covers the first.
    if (!share || mountedAt(share->mountPoint)) return std::nullopt;
    return *share;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

QarvShareMounter::Outcome QarvShareMounter::mountShareHolding(const std::string& path) const {
  std::optional<FileSystemTableEntry> share = unmountedShareHolding(path);
  if (!share) {
    std::optional<FileSystemTableEntry> declared;
    try {
      if (const FileSystemTableEntry* entry = FileSystemTable::read(tablePath_).networkShareHolding(path))
        declared = *entry;
    } catch (const std::exception& failure) {
      return {{}, failure.what()};
    }
    if (!declared) return {{}, path + " lies on no network share declared in " + tablePath_};
    // The table names a share for the path but unmountedShareHolding() gave none, so it is mounted
    // already; the outcome carries the mount point and no problem.
    return {declared->mountPoint, {}};  // mounted already
  }
  return mount(*share);
}

QarvShareMounter::Outcome QarvShareMounter::mount(const FileSystemTableEntry& share) const {
  const bool root = ::geteuid() == 0;
  if (!root && !share.usersMayMount())
    return {share.mountPoint, "the share at " + share.mountPoint + " is not one users may mount"};
  if (!root && tablePath_ != kSystemTable)
    return {share.mountPoint, "only root may mount shares declared outside " + std::string(kSystemTable)};

  ChildProcess::Options options;
  options.argv = {"/bin/mount"};
  if (root) {
    // For root with another table, the list is /bin/mount --fstab <table> -o nosuid,nodev --target
    // <point>; a non-root user gets only /bin/mount --target <point>.
    if (tablePath_ != kSystemTable) options.argv.insert(options.argv.end(), {"--fstab", tablePath_});
    options.argv.insert(options.argv.end(), {"-o", "nosuid,nodev"});
  }
  options.argv.insert(options.argv.end(), {"--target", share.mountPoint});
  // The child gets a fixed PATH plus HOME when it is set, not this process's environment.
  options.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  if (const char* home = std::getenv("HOME")) options.environment.push_back(std::string("HOME=") + home);
  try {
    // mount(8)'s complaints go to an unnamed file: a file-system daemon it starts may keep a pipe
    // open long after mount(8) itself has ended.
    const int errorsFile = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // If the unnamed file cannot be made, stderr is left as ChildProcess sets it and the message
    // carries only the status.
    if (errorsFile >= 0) options.err = ChildProcess::Stream::descriptor(errorsFile);
    std::optional<ChildProcess::ExitStatus> status;
    try {
      ChildProcess child = ChildProcess::start(options);
      status = child.waitFor(kMountTimeout);
    } catch (...) {
      // The file is closed before the failure reaches the outer catch, which turns it into the
      // problem.
      if (errorsFile >= 0) ::close(errorsFile);
      throw;
    }
    const std::string errors = errorsFile >= 0 ? trimmed(readFrom(errorsFile)) : "";
    if (errorsFile >= 0) ::close(errorsFile);
    if (!status) return {share.mountPoint, "mounting " + share.mountPoint + " did not finish in time"};
    // A zero exit is not enough alone: the mount point must also be in the mount table now.
    if (!status->succeeded() || !mountedAt(share.mountPoint))
      return {share.mountPoint, "cannot mount " + share.mountPoint + " (" + status->describe() + ")" +
                                    (errors.empty() ? "" : ": " + errors)};
  } catch (const std::exception& failure) {
    return {share.mountPoint, failure.what()};
  }
  return {share.mountPoint, {}};
}
