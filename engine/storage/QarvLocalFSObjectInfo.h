#pragma once
// A file, folder, symbolic link or special file on a mounted Linux file system. It is known by
// its parent and its name (a root by the absolute path it was made with), keeps the attributes
// last read with statx, lists folders in batches, compares items for the preflights, and copies,
// replaces, moves, links and removes items with all their metadata: owner, mode, nanosecond
// times, extended attributes, access control lists, inode flags (the immutable flag is its
// "locked" state), Finder information and resource fork (kept as the extended attributes
// "user.com.apple.FinderInfo" and "user.com.apple.ResourceFork"). Aliases are symbolic links; one
// is resolved only to an item beneath the root of the walk (10402 otherwise).
//
// Every change is made relative to an open descriptor of the folder concerned, and a symbolic
// link met below a root is never followed. A copy is built under a hidden temporary name in the
// destination folder, given its metadata there, and renamed over what it replaces only when it
// is complete (its immutable flag, which would refuse the rename, comes last); a failure or a
// stop removes the temporary item and leaves the old one as it was. Inside a version in progress
// (setVersionInProgress) a new item is built under its own name, and removed the same way.
//
// Ownership and threads: see QarvFSObjectInfo. Listings may run on several threads at once; an
// object is used by one thread at a time. Throws QarvCopyObjectException with the numbers of the
// operations below, in the POSIX domain with the errno of the call that failed.

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "QarvFSObjectInfo.h"
#include "QarvFd.h"
#include "QarvFinderInfo.h"
#include "QarvLocalFolderCache.h"
#include "QarvLocalItemInfo.h"
#include "QarvSyncDatabase.h"

class QarvLocalItemHandle;
class QarvLocalTemporaryItem;

class QarvLocalFSObjectInfo : public QarvFSObjectInfo {
 public:
  using Ref = QarvFSRef<QarvLocalFSObjectInfo>;

  // A root for the item at `path` (made absolute and with its symbolic links resolved); throws
  // 10202 when no item can be read there.
  static Ref createWithPath(const std::string& path);
  // A root for `path` whether or not an item is there yet; it exists once refreshInfo finds one.
  static Ref createWithPathEvenIfMissing(const std::string& path);
  // A listing entry of `parent`, with the attributes just read.
  QarvLocalFSObjectInfo(QarvLocalFSObjectInfo* parent, std::string name, const QarvLocalItemInfo& info);
  // The child `name` of `parent`, which need not exist; it counts as a folder until read.
  QarvLocalFSObjectInfo(QarvLocalFSObjectInfo* parent, std::string name);
  ~QarvLocalFSObjectInfo() override;

  // The attributes last read.
  const QarvLocalItemInfo& getItemInfo() const { return info; }
  // The item's POSIX path; none when it does not exist (after one refresh).
  std::optional<std::string> getFileSystemRepresentation();
  bool isLocked() const { return exists() && info.isLocked(); }
  // Sets or clears the immutable flag (clearing also clears append-only); throws 10390.
  void setLocked(bool locked);
  bool isVolumeRoot() const { return exists() && info.mountRoot; }
  // Another file system, or another mount of one (a bind mount), seen inside the item's folder: a
  // border the walk does not cross. Roots have no folder and are never such an item.
  bool isMountedInsideItsFolder() const;
  std::uint64_t getTotalSize();
  std::uint64_t getTotalNumberOfFiles();
  void setEnclosingPackage(QarvFSObjectInfo* package);
  // Marks this folder as a version being written: nobody takes it for a backup before its marker
  // is written, and a stopped or killed run removes it, so a new item inside it is written
  // straight under its name, without a temporary sibling (an item it replaces still gets one).
  // Set and cleared on the run thread while no action runs.
  void setVersionInProgress(bool inProgress) { versionInProgress = inProgress; }
  // This folder or one of its parents is marked so.
  bool isInsideVersionInProgress() const;
  // Mode, owner and group (as far as the settings compare them), and, when this item changed
  // after `other`, its copy, was last written: Finder information (unless that is not compared),
  // extended attributes, access control lists and inode flags are the same.
  bool attributesAreEqualsWith(QarvLocalFSObjectInfo* other);
  // The item as the synchronisation database records it, from the attributes last read.
  QarvDBInfo::Side catalogInfo();
  // This folder's synchronisation database; absent (never a failure) when the folder or the file
  // cannot be opened, cannot be trusted or cannot be parsed.
  QarvSyncDatabase copySyncDB() const;

  // --- QarvFSObjectInfo --------------------------------------------------------------------
  QarvHardLinkIdentifier hardLinkIdentifier() const override { return {info.device, info.node}; }
  bool isHardLink() const override;
  bool canBeCopied() override;
  int getLabelNumber() override { return finderInfo().labelNumber(); }
  std::optional<PlistDate> copyCreationDate() override;
  std::optional<PlistDate> copyModificationDate() override;
  std::uint64_t size() override;
  std::uint64_t rsrcForkSize() override;
  std::uint64_t dataForkSize() override;
  std::uint64_t getFreeSpace() override;
  bool isSymbolicLink() const override { return info.isSymbolicLink(); }
  bool hasEnclosingPackage() override;
  bool isPackage() override;
  QarvFSObjectRef copyEnclosingPackage() override;
  bool isInvisible() override;
  void setInvisible(bool invisible) override;
  void checkWithTcx() override;
  QarvFSObjectRef resolveAlisases() override;
  void copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress* action) override;
  void copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) override;
  // Open or read failures: 12001, or 2001 for access refused while reading, with
  // `reportErrors`; without it what was read so far.
  void getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool reportErrors, bool* gotItems) override;
  QarvCompareResult compareWith(QarvFSObjectInfo* other) override;
  QarvCompareResult compareWithDatabase(QarvFSObjectInfo* other, const QarvRecordedAttributes* record) override;
  void addFileFrom(QarvFSObjectInfo* source, const std::string& name, QarvFSObjectRef* created,
                   QarvCopyProgress* action) override;
  // Errors: 10300 (cannot create in the folder), 10310 (content not copied; OS error 4002 when
  // stopped), 10330 (symbolic link not made), 10340 (a folder in the way not removed), 10200
  // (attributes: the item itself was copied).
  void copyTo(QarvFSObjectInfo* folder, const std::string& name, QarvFSObjectRef* created,
              QarvCopyProgress* action) override;
  // The name is refused by the making of the copy itself (in place, or by its rename), without
  // a look-up first; folders are looked up as the base does.
  void copyAsNewItemTo(QarvFSObjectInfo* folder, const std::string& name, QarvCopyProgress* action) override;
  // Replaces the destination by a copy of this item; the old one stays until the copy is ready.
  void overwriteTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) override;
  // Errors: 10340.
  void remove(QarvCopyProgress* action) override;
  // Never replaces an existing item. Errors: 10380. This object follows the item.
  void moveTo(QarvFSObjectInfo* folder, const std::string& name, QarvFSObjectRef* moved,
              QarvCopyProgress* action) override;
  // Errors: 10320 (a symbolic link is copied instead).
  void hardLinkTo(QarvFSObjectInfo* folder, const std::string& name, QarvCopyProgress* action) override;
  void hardLinkFrom(QarvFSObjectInfo* existing, const std::string& name, QarvCopyProgress* action) override;
  void overwritehardLinkTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) override;
  // `folder` in/out: a local object in it is re-bound to the folder, an object of another kind is
  // left alone, an empty one receives a new object. An existing folder is taken as it is; an item
  // of another kind in the way is removed first. Errors: 10360.
  void createSubFolder(const std::string& name, QarvFSObjectRef* folder, QarvCopyProgress* action) override;
  // Writes back the access and modification times last read. Errors: 10201.
  void resetDates(QarvCopyProgress* action) override;
  // Both folders are listed and matched by name; a name on one side only gets a one-sided
  // record. The database file itself and temporary items get none. The file is replaced only
  // when the records differ from those stored (a stored file that cannot be trusted always is).
  // A folder the run deleted lists as empty; when neither is left, nothing is written. Errors:
  // 10000 (`left` is no local object), 12001 or 2001 (the left folder cannot be listed), 10500
  // (neither folder holds an item, or the file cannot be written).
  QarvSyncDBRewriteOutcome writeSyncDB(QarvFSObjectInfo* left, QarvCopyProgress* action,
                                       const QarvSyncDBRewrite& request) override;
  bool changedSinceLastRead() override;
  void appendPartToItemFromFolder(QarvFSObjectInfo* folder, const std::string& name, std::uint64_t offset,
                                  std::uint64_t length, std::uint64_t rsrcTotal, std::uint64_t dataTotal,
                                  QarvCopyProgress* action) override;
  void optimizeCopySettings(bool isDestination) override;
  QarvFSObjectRef copyVirtualSubItemWithName(const std::string& name) override;
  bool isEqualTo(QarvFSObjectInfo* other) override;
  // A file, link or special file read from a listing, outside packages, with no change of its
  // own waiting and no hard-link planning mark: a fresh object for the same name reads the same
  // attributes. Roots, resolved aliases and folders (whose objects hold state the copy shares)
  // are never remade; hard links filed in the hard-link table are held by it, so no action that
  // names them rests.
  bool canBeRemadeFromName() const override;
  void refreshInfo() override;
  std::optional<Url> copyURL() override;
  bool isDirectory() const override { return info.isDirectory(); }
  int getTypeID() const override { return QarvFSTypeLocal; }

 protected:
  // A root bound to an absolute path.
  explicit QarvLocalFSObjectInfo(std::string absolutePath);

 private:
  // The folder holding the item, open, and the item's name in it.
  struct Location {
    QarvFd folder;
    std::string leaf;
  };

  QarvLocalFSObjectInfo* localParent() const;
  // The folder holding the item: the parent, or for a root a new object for its path's folder.
  Ref copyContainingFolder() const;
  bool isRoot() const { return !boundPath.empty(); }
  std::optional<std::string> path() const;
  // A name system calls accept for the item: its path, or when that is too long for one call,
  // its name under /proc/self/fd of its folder, which `hold` keeps open. For reads only.
  std::optional<std::string> callablePath(Location& hold) const;
  // Kept open by this thread's QarvLocalFolderCache where a scope allows it; `out` may then be a
  // share of the kept descriptor, unless it is opened for a listing.
  int openAsFolder(QarvFd& out, QarvLocalFolderCache::Use use = QarvLocalFolderCache::Use::Calls) const;
  int openAsFolderFromRoot(QarvFd& out) const;
  // The names of a resolved alias's item below its anchor.
  std::vector<std::string> namesBelowAnchor() const;
  // The root folder the item is found beneath and its path below it.
  void placeBeneathRoot(std::string& root, std::string& below) const;
  int locate(Location& out) const;
  int openHandle(QarvLocalItemHandle& out, Location& where) const;
  // `registerHardLink`: a hard link is filed in the hard-link table (see addHardLinkInfo).
  void setInfo(const QarvLocalItemInfo& fresh, bool registerHardLink = true);
  void refreshInfo(bool registerHardLink);
  void rebind(QarvLocalFSObjectInfo* newParent, std::string newName);
  const QarvFinderInfo& finderInfo();
  std::optional<std::string> readLinkTarget();
  // This item has not changed since `copy` was last written (its change time is earlier).
  bool unchangedSinceCopy(QarvLocalFSObjectInfo* copy) const;
  bool metadataMovedSince(QarvLocalFSObjectInfo* copy);
  // Neither this (left) item nor `right` has changed its extended attributes since `record` was
  // made from both.
  bool extendedAttributesAsRecorded(const QarvLocalFSObjectInfo* right, const QarvRecordedAttributes& record) const;
  // The modification times are the same: exactly where both file systems keep nanoseconds,
  // within two seconds where one stores coarse times.
  bool sameModificationDateAs(QarvLocalFSObjectInfo* other);
  // Whether this item's file system keeps exact times; learnt once per root object.
  bool keepsExactTimes();

  // Runs `operation` (answering an errno); when it is refused and this folder is locked, or is
  // the running user's own and withholds owner write or search, runs it once more with the folder
  // opened for the change (QarvLocalFolderAccess), then closes it again.
  template <class Operation>
  int withFolderUnlocked(Operation operation);

  // How copyItemTo puts the finished copy under its name.
  enum class Placement {
    Replace,          // renamed over whatever bears the name
    InPlaceWhenFree,  // written straight under the name when nothing bears it, else as Replace
    NewItem,          // renamed to the name only while nothing bears it (10300, EEXIST)
    NewItemInPlace,   // written straight under the name, which nothing may bear (10300, EEXIST)
  };
  // copyTo, copyAsNewItemTo and overwriteTo's copy.
  void copyItemTo(QarvLocalFSObjectInfo* destination, const std::string& name, QarvFSObjectRef* created,
                  QarvCopyProgress* action, Placement placement);
  void copyFolderTo(QarvLocalFSObjectInfo* folder, const std::string& name, QarvFSObjectRef* created,
                    QarvCopyProgress* action);
  void writeItemInto(QarvLocalTemporaryItem& temporary, QarvLocalFSObjectInfo* folder, const Location& source,
                     QarvLocalItemHandle& sourceHandle, QarvLocalItemHandle& made, QarvCopyProgress* action);
  void writeFileInto(QarvLocalTemporaryItem& temporary, QarvLocalFSObjectInfo* folder, const Location& source,
                     QarvLocalItemHandle& sourceHandle, QarvLocalItemHandle& made, QarvCopyProgress* action);
  bool changedSinceRead(const QarvLocalItemHandle& sourceHandle) const;
  void commitReplacing(int dirfd, QarvLocalTemporaryItem& temporary, const std::string& targetName,
                       QarvCopyProgress* action, QarvErrorNumber errorNumber);
  // Renames the finished temporary item to `targetName` in this folder only while nothing bears
  // that name. Errors: 10300.
  void commitAsNew(int dirfd, QarvLocalTemporaryItem& temporary, const std::string& targetName);
  int unlinkAt(const Location& where);
  void appendForks(QarvLocalFSObjectInfo* target, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t rsrcTotal, std::uint64_t dataTotal, QarvCopyProgress* action);
  void createJoinedFile(QarvLocalFSObjectInfo* target, std::uint64_t rsrcTotal, std::uint64_t dataTotal);

  // Names this object in the folder caches.
  std::uint64_t cacheSerial = QarvLocalFolderCache::newSerial();
  std::string boundPath;  // roots and resolved aliases: the absolute path of the item
  // Roots: whether their file system keeps exact times (1), does not (-1) or is not known yet (0).
  std::atomic<signed char> exactTimes{0};
  // Resolved aliases: the root folder their item was found beneath, through which it is opened
  // again (never through a symbolic link). Empty for roots named by the user.
  std::string anchor;
  QarvLocalItemInfo info;
  QarvFSObjectInfo* enclosingPackage = nullptr;  // owned reference
  bool enclosingPackageKnown = false;
  std::optional<QarvFinderInfo> cachedFinderInfo;
  bool finderInfoChanged = false;
  bool versionInProgress = false;  // setInvisible changed it; the next attribute copy writes it
  std::optional<std::uint64_t> cachedRsrcForkSize;
  // Which of the resource fork and the finder information the item carries, from one listing of
  // its attribute names: most items carry neither, and then neither is read.
  struct OwnXattrs {
    bool rsrcFork = true;  // true also when the names could not be listed
    bool finderInfo = true;
  };
  std::optional<OwnXattrs> cachedOwnXattrs;
  const OwnXattrs& ownXattrs(const std::string& callable);
};
