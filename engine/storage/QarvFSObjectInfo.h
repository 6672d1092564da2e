#pragma once
// One file, folder, remote item or virtual item the engine looks at. The base class keeps what
// every storage back-end shares: the name, the parent, the state bits, the hard-link planning
// mark and the reference count; it supplies the default comparison by dates, the generic
// overwrite (remove, then copy) and the recursive removal. An operation a back-end cannot do
// keeps the default here, which throws error 10000.
//
// Ownership: objects are made with new and start with one reference; QarvFSObjectInfoRetain and
// QarvFSObjectInfoRelease (or a QarvFSRef) count them under one process-wide lock, and the last
// release destroys the object. An object holds one reference on its parent. Operations named
// copy... return a handle the caller owns; get.../is... answers are borrowed or plain values.
//
// Threads: preflight workers create, compare and release objects while the executor runs
// actions. Counts change only under the process-wide lock; the hard-link mark is atomic; every
// other field belongs to the one thread using the object at the time (the action queue hands
// objects from the preflight to the executor).
//
// Throws: QarvCopyObjectException (by value) from every operation that touches the disk; the
// number says what failed (numbers from 10000 up concern one item, lower ones end the run).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PlistValue.h"
#include "QarvCopyObjectException.h"
#include "QarvCopyProgress.h"
#include "QarvErrorNumber.h"
#include "QarvFSObjectTypes.h"
#include "QarvFSRef.h"
#include "QarvFollowUpActions.h"
#include "Url.h"

class QarvFSObjectInfo;
using QarvFSObjectRef = QarvFSRef<QarvFSObjectInfo>;

// What a synchronisation database recorded about a name at the end of the previous run, as the
// three-way comparison reads it. The database reader fills it from its stored record.
struct QarvRecordedAttributes {
  std::optional<double> modificationDate;  // seconds since 2001-01-01 UTC; none: not convertible
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  std::uint8_t finderInfo[16] = {};
  // The right item's change time when the record was made, as the record keeps it (seconds since
  // 1904 shifted left by 16, then the 1/65536 s), and each side's node (the low 32 bits of the
  // inode; 0: no item on that side).
  std::uint64_t rightChangeStamp = 0;
  std::uint32_t leftNode = 0;
  std::uint32_t rightNode = 0;
};

// How writeSyncDB rebuilds a folder pair's synchronisation database.
struct QarvSyncDBRewrite {
  // Whether a listed item takes part in the run (the run's filters); empty: every item does.
  std::function<bool(QarvFSObjectInfo*)> takesPart;
  // Names the run did not bring into agreement: each keeps its previous record, or stays without one.
  std::set<std::string> keptNames;
};

// What writeSyncDB did.
struct QarvSyncDBRewriteOutcome {
  // False when the new records equal those stored: the file was left as it was.
  bool rewritten = false;
  // Names that cannot be keys of the file (not valid UTF-8); they got no record.
  std::vector<std::string> unkeyableNames;
};

class QarvFSObjectInfo {
 public:
  QarvFSObjectInfo(std::string name, QarvFSObjectInfo* parent, std::uint32_t flags);
  virtual ~QarvFSObjectInfo();
  QarvFSObjectInfo(const QarvFSObjectInfo&) = delete;
  QarvFSObjectInfo& operator=(const QarvFSObjectInfo&) = delete;

  std::uint32_t getFlags() const { return flags; }
  bool exists() const { return (flags & QarvFSObjectExists) != 0; }
  // The name as the back-end stores it: raw bytes for local items.
  const std::string& getName() const { return name; }
  // The parent, borrowed; none for a root.
  QarvFSObjectInfo* getParent() const { return parent; }

  // The name shown to the user: inside a package, "package (name)".
  std::string copyDisplayedName();
  // Local names are raw bytes on Linux: "/" cannot occur in them and ":" is an ordinary byte, so
  // the escaping between the POSIX and the catalog spelling of a name is the identity.
  std::string copyEscapedName() const { return name; }
  std::string copyUnescapedName() const { return name; }
  // The printed URL of the item, or for an item that does not exist (yet or any more) the
  // parent's with the percent-escaped name appended; "fileNotFound://name" for a lone missing
  // root; "" when a parent has no URL either. Logs name items by it.
  std::string copyURLEvenIfNotValid();
  // The printed form of copyURL(), or none when the item has no URL; errors carry it.
  std::optional<std::string> copyURLString();

  // Registers this object in the process-wide table of hard-linked items when it exists and is a
  // hard link; back-ends call it each time they (re)read the item's attributes.
  void addHardLinkInfo();

  // --- virtual operations; defaults as described -------------------------------------------

  virtual QarvHardLinkIdentifier hardLinkIdentifier() const { return {}; }
  virtual QarvHardLinkFlag getHardLinkFlag() const { return hardLinkFlag.load(); }
  virtual void setHardLinkFlag(QarvHardLinkFlag mark) { hardLinkFlag.store(mark); }
  virtual bool isHardLink() const { return false; }
  virtual bool canBeCopied() { return true; }
  virtual bool supportsHardlinks() const { return true; }
  virtual int getLabelNumber() { return 0; }
  virtual std::optional<PlistDate> copyCreationDate() { return std::nullopt; }
  virtual std::optional<PlistDate> copyModificationDate() { return std::nullopt; }
  virtual std::uint64_t size() { return 0; }
  virtual std::uint64_t rsrcForkSize() { return 0; }
  virtual std::uint64_t dataForkSize() { return size(); }
  virtual std::uint64_t getFreeSpace() { return 0; }
  virtual void setMediaNuber(int mediaNumber);
  virtual bool isSymbolicLink() const { return false; }
  virtual bool acceptMultipleMediasSplitting() const { return false; }
  virtual bool hasEnclosingPackage() { return false; }
  virtual bool isPackage() { return false; }
  virtual QarvFSObjectRef copyEnclosingPackage() { return {}; }
  virtual QarvFSObjectRef copyParent();
  // Default: the name begins with ".".
  virtual bool isInvisible();
  virtual void setInvisible(bool) {}
  virtual void finishDestination() {}
  virtual void checkWithTcx();
  virtual QarvFSObjectRef resolveAlisases();
  virtual void copyAttributesFrom(QarvFSObjectInfo* source, QarvCopyProgress* action);
  // Default: the destination's copyAttributesFrom(this, action).
  virtual void copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action);
  // Appends the folder's children to `list` (the caller owns them), sorted by
  // CompareQarvFSObjectInfo; `gotItems` (optional) tells whether anything was found.
  virtual void getDirectoryContent(std::vector<QarvFSObjectRef>& list, bool reportErrors, bool* gotItems);
  // Default: by directory-ness, then creation dates, then modification dates (2 s tolerance).
  virtual QarvCompareResult compareWith(QarvFSObjectInfo* other);
  virtual bool canUseSpecialCompareWith(QarvFSObjectInfo*) { return false; }
  // Three-way comparison against the state recorded at the last synchronisation (none: no record).
  virtual QarvCompareResult compareWithDatabase(QarvFSObjectInfo* other, const QarvRecordedAttributes* record);
  virtual void addFileFrom(QarvFSObjectInfo* source, const std::string& name, QarvFSObjectRef* created,
                           QarvCopyProgress* action);
  // Default: the folder's addFileFrom(this, ...).
  virtual void copyTo(QarvFSObjectInfo* folder, const std::string& name, QarvFSObjectRef* created,
                      QarvCopyProgress* action);
  // Copies this item into `folder` as `name`, a new item: an item that bears the name already is
  // left as it is and the copy fails with 10300 (EEXIST). Default: a look-up of the name, then
  // copyTo.
  virtual void copyAsNewItemTo(QarvFSObjectInfo* folder, const std::string& name, QarvCopyProgress* action);
  // Default: remove the destination (retrying once after a refresh), then copy this in its place.
  virtual void overwriteTo(QarvFSObjectInfo* destination, QarvCopyProgress* action);
  virtual void remove(QarvCopyProgress* action);
  virtual void moveTo(QarvFSObjectInfo* folder, const std::string& name, QarvFSObjectRef* moved,
                      QarvCopyProgress* action);
  // Default: the folder's hardLinkFrom(this, ...).
  virtual void hardLinkTo(QarvFSObjectInfo* folder, const std::string& name, QarvCopyProgress* action);
  virtual void hardLinkFrom(QarvFSObjectInfo* existing, const std::string& name, QarvCopyProgress* action);
  // Default: like overwriteTo, with a hard link to this in place of the copy.
  virtual void overwritehardLinkTo(QarvFSObjectInfo* destination, QarvCopyProgress* action);
  // `folder` is in/out: see the local back-end.
  virtual void createSubFolder(const std::string& name, QarvFSObjectRef* folder, QarvCopyProgress* action);
  virtual void resetDates(QarvCopyProgress* action);
  // On the right folder of a synchronised pair, `left` being the left folder: rebuilds the pair's
  // database from what both folders hold now. Default: 10000.
  virtual QarvSyncDBRewriteOutcome writeSyncDB(QarvFSObjectInfo* left, QarvCopyProgress* action,
                                               const QarvSyncDBRewrite& request);
  // Whether the item's content or identity changed since its attributes were last read (size,
  // modification and change times, node), or it is gone. Default: false (nothing to tell by).
  virtual bool changedSinceLastRead() { return false; }
  // Default: the folder's appendPartFromItem(this, ...).
  virtual void appendPartToItemFromFolder(QarvFSObjectInfo* folder, const std::string& name, std::uint64_t offset,
                                          std::uint64_t length, std::uint64_t rsrcTotal, std::uint64_t dataTotal,
                                          QarvCopyProgress* action);
  virtual void appendPartFromItem(QarvFSObjectInfo* part, const std::string& name, std::uint64_t offset,
                                  std::uint64_t length, std::uint64_t rsrcTotal, std::uint64_t dataTotal,
                                  QarvCopyProgress* action);
  virtual void optimizeCopySettings(bool isDestination);
  // Empties the folder depth first, then removes it. Children's failures are ignored; with
  // `rethrow` a failure of a direct child or of the folder itself propagates.
  virtual void removeDir(QarvCopyProgress* action, bool rethrow);
  virtual QarvFSObjectRef copyVirtualSubItemWithName(const std::string&) { return {}; }
  virtual bool isEqualTo(QarvFSObjectInfo* other) { return other == this; }
  virtual bool isReadOnly() const { return false; }
  virtual bool isWriteOnce() const { return false; }
  virtual void makeAliasIn(QarvFSObjectInfo* folder, const std::string& name, QarvCopyProgress* action);
  virtual bool isValidForDestinationWithSource(QarvFSObjectInfo*) { return true; }
  // Whether this object can be the source of a comparison into `destination`; it may file work
  // for the end of the run through `followUps`.
  virtual bool isValidForSourceWithDestination(QarvFSObjectInfo*, QarvFollowUpActions&) { return true; }
  virtual bool supportsMove() const { return true; }
  // Whether an object equal to this one for every later use can be made again from its parent
  // and name alone (copyVirtualSubItemWithName on the parent, then refreshInfo), so that an
  // action waiting in a large plan may keep just those two. Default: no.
  virtual bool canBeRemadeFromName() const { return false; }
  // Re-reads the item's attributes; an item that cannot be found leaves the object as it was.
  virtual void refreshInfo() = 0;
  // The item's URL, or none when it does not exist.
  virtual std::optional<Url> copyURL() = 0;
  virtual bool isDirectory() const = 0;
  virtual int getTypeID() const = 0;

 protected:
  // Replaces the name (a local item renamed or re-bound).
  void setName(std::string newName) { name = std::move(newName); }
  // Replaces the parent, taking a reference on the new one and giving back the old one.
  void setParent(QarvFSObjectInfo* newParent);

  std::uint32_t flags;

 private:
  friend void QarvFSObjectInfoRetain(QarvFSObjectInfo* object);
  friend void QarvFSObjectInfoRelease(QarvFSObjectInfo* object);
  friend bool QarvFSObjectInfoIsHeldOnce(const QarvFSObjectInfo* object);

  QarvFSObjectInfo* parent;
  std::string name;
  std::atomic<QarvHardLinkFlag> hardLinkFlag{QarvHardLinkFlagNone};
  int retainCount = 1;
};

// Whether exactly one reference on the object is held: by the caller, who is then its only user.
bool QarvFSObjectInfoIsHeldOnce(const QarvFSObjectInfo* object);

// Sort order of listings and the rule by which two listings are matched: a bytewise comparison
// of the names (so "B" sorts before "a").
bool CompareQarvFSObjectInfo(const QarvFSObjectInfo* a, const QarvFSObjectInfo* b);
bool CompareQarvFSObjectNames(const std::string& a, const std::string& b);

// The error of an operation this kind of object does not support (10000, no item).
QarvCopyObjectException QarvFSObjectUnsupported();
// An error about `item`: its URL string goes into the information dictionary.
QarvCopyObjectException QarvFSObjectError(QarvErrorNumber number, QarvFSObjectInfo* item);
// The same with the POSIX domain and `err` as the operating-system error.
QarvCopyObjectException QarvFSObjectPosixError(QarvErrorNumber number, int err, QarvFSObjectInfo* item);
// The error of an operation on `item` abandoned because the run was stopped or the item skipped:
// OS status domain, OS error 4002.
QarvCopyObjectException QarvFSObjectStopped(QarvErrorNumber number, QarvFSObjectInfo* item);
