#include "QarvLocalVolumeProbe.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr char kTestFolder[] = ".ZelkTestFile";
// The owner, group and mode the test folder is given: "nobody", "nogroup", rwxr-x--x.
constexpr uid_t kProbeOwner = 65534;
constexpr gid_t kProbeGroup = 65534;
constexpr mode_t kProbeMode = 0751;
// Chunks of 256 blocks of the volume (1 MiB for 4 KiB blocks) between progress reports.
constexpr std::size_t kBlocksPerChunk = 256;

enum class Family { Posix, Foreign, Unknown };

// File systems that keep POSIX owners, modes, symbolic links and case-sensitive names, and
// file systems that keep none of them (their owners come from mount options).
Family familyOf(long type) {
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case 0x2fc12fc1:  // zfs
    case 0x3153464a:  // jfs
    case 0xca451a4e:  // bcachefs
      return Family::Posix;
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case 0x5346544e:  // ntfs
    case 0x7366746e:  // ntfs3
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case UDF_SUPER_MAGIC:
      return Family::Foreign;
    default:
      return Family::Unknown;
  }
}

}  // namespace

bool QarvLocalVolumeProbe::keepsExactTimes(long type) {
  switch (static_cast<unsigned long>(type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case 0x2fc12fc1:  // zfs
    case 0x3153464a:  // jfs
    case 0xca451a4e:  // bcachefs
      return true;
    default:
      return false;
  }
}

bool QarvLocalVolumeProbe::keepsExactTimesAt(const char* path) {
  struct statfs fs;
  return ::statfs(path, &fs) == 0 && keepsExactTimes(fs.f_type);
}

void QarvLocalVolumeProbe::adaptTo(int dirfd, QarvStorageSettings& settings) {
  struct statfs fs;
  if (::fstatfs(dirfd, &fs) != 0) return;
  const std::size_t chunk = static_cast<std::size_t>(fs.f_bsize > 0 ? fs.f_bsize : 4096) * kBlocksPerChunk;
  if (settings.copyBufferSize == 0 || chunk < settings.copyBufferSize) settings.copyBufferSize = chunk;
  settings.supportsLongsFileName = true;
  settings.parentModDateChange = true;
  settings.casePreserving = true;
  switch (familyOf(fs.f_type)) {
    case Family::Posix:
      settings.supports2TBFiles = true;
      settings.supportsSymlinks = true;
      settings.caseSensitive = true;
      break;
    case Family::Foreign:
      settings.disablePermissionsDetection = true;
      settings.disableOwnershipDetection = true;
      settings.disableFinderInfoDetection = true;
      break;
    case Family::Unknown:
      break;  // the destination's ownership probe decides
  }
}

QarvLocalVolumeProbe::Ownership QarvLocalVolumeProbe::probeOwnership(int dirfd, int& err) {
  // The test folder comes and goes; the folder probed keeps its times, so that a synchronisation,
  // which probes both of its folders, does not find them changed at every run. They are set back
  // only when the probe moved them: the FUSE FAT driver fails later listings of a volume's root
  // whose times were set.
  struct stat folder {};
  const bool timesKnown = ::fstat(dirfd, &folder) == 0;
  const Ownership found = makeAndRemoveTestFolder(dirfd, err);
  struct stat after {};
  const bool moved = timesKnown && ::fstat(dirfd, &after) == 0 &&
                     (after.st_mtim.tv_sec != folder.st_mtim.tv_sec || after.st_mtim.tv_nsec != folder.st_mtim.tv_nsec);
  const timespec times[2] = {folder.st_atim, folder.st_mtim};
  if (moved) ::futimens(dirfd, times);
  return found;
}

QarvLocalVolumeProbe::Ownership QarvLocalVolumeProbe::makeAndRemoveTestFolder(int dirfd, int& err) {
  err = 0;
  if (::mkdirat(dirfd, kTestFolder, 0700) != 0) {
    err = errno;
    if (err == EEXIST) {
      if (::unlinkat(dirfd, kTestFolder, AT_REMOVEDIR) != 0) ::unlinkat(dirfd, kTestFolder, 0);
      err = 0;
      return Ownership::LeftoverRemoved;
    }
    return err == EACCES || err == EPERM ? Ownership::Refused : Ownership::NotProbed;
  }
  struct stat st;
  if (::fchownat(dirfd, kTestFolder, kProbeOwner, kProbeGroup, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fchmodat(dirfd, kTestFolder, kProbeMode, AT_SYMLINK_NOFOLLOW) != 0 || ::fstatat(dirfd, kTestFolder, &st, AT_SYMLINK_NOFOLLOW) != 0)
    err = errno;
  const bool kept = err == 0 && st.st_uid == kProbeOwner && st.st_gid == kProbeGroup &&
                    (st.st_mode & 07777) == kProbeMode;
  ::unlinkat(dirfd, kTestFolder, AT_REMOVEDIR);
  return kept ? Ownership::Kept : Ownership::NotKept;
}
