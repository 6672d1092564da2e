/*
 * Fills a QarvLocalItemInfo from a single statx call, converting statx's split device numbers and
 * timestamps into the classic types, and turns a timespec into seconds from the property-list date
 * reference.
 */
#include "QarvLocalItemInfo.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "PlistValue.h"

namespace {

timespec toTimespec(const statx_timestamp& t) { return timespec{t.tv_sec, static_cast<long>(t.tv_nsec)}; }

// True only when the file system reports that it knows the attribute (its mask bit) and the item
// has it; an attribute outside the mask counts as absent.
bool attribute(const struct statx& sx, std::uint64_t bit) {
  return (sx.stx_attributes_mask & bit) && (sx.stx_attributes & bit);
}

}  // namespace

int QarvLocalItemInfo::read(int dirfd, const std::string& name, QarvLocalItemInfo& out, bool follow) {
  struct statx sx;
  const int flags = AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW) |
                    (name.empty() ? AT_EMPTY_PATH : 0);
  if (::statx(dirfd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return errno;
  out.mode = sx.stx_mode;
  out.owner = sx.stx_uid;
  out.group = sx.stx_gid;
  out.linkCount = sx.stx_nlink;
  out.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.specialDevice = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  out.node = sx.stx_ino;
  out.size = sx.stx_size;
  // stx_blocks counts 512-byte units whatever the block size: 8 blocks give 4096 bytes.
  out.allocated = sx.stx_blocks * 512;
  out.accessTime = toTimespec(sx.stx_atime);
  out.modificationTime = toTimespec(sx.stx_mtime);
  out.changeTime = toTimespec(sx.stx_ctime);
  // STATX_BTIME is asked for but the mask says whether it was filled; without it birthTime stays
  // zero.
  out.hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
  out.birthTime = out.hasBirthTime ? toTimespec(sx.stx_btime) : timespec{};
  out.immutable = attribute(sx, STATX_ATTR_IMMUTABLE);
  out.appendOnly = attribute(sx, STATX_ATTR_APPEND);
  out.mountRoot = attribute(sx, STATX_ATTR_MOUNT_ROOT);
  return 0;
}

double QarvAbsoluteTime(const timespec& t) {
  // Subtract the offset in whole seconds first to keep the nanoseconds in the double.
  return static_cast<double>(t.tv_sec - static_cast<time_t>(PlistDate::kUnixOffset)) + t.tv_nsec / 1e9;
}
