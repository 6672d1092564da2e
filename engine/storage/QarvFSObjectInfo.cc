/*
 * Implements the reference counting shared by all storage objects and the base-class defaults that
 * back-ends inherit. Counts change under one process-wide mutex. The last release deletes the
 * object, and its destructor releases the parent, so a chain of parents goes away with its last
 * child. Copy, attribute, hard-link and append operations hand the work to the other object's
 * matching ...From method, so the destination's back-end does it; operations a back-end does not
 * override throw the unsupported error. Overwrite, recursive removal, copying as a new item and
 * the date comparison are built only from virtual calls, so each back-end's overrides take part.
 */
#include "QarvFSObjectInfo.h"

#include <cerrno>
#include <cmath>
#include <mutex>

#include "QarvErrorConstants.h"
#include "QarvHardLinkRegistry.h"

namespace {

// Guards every reference count; held for the increment or decrement alone.
std::mutex sQarvFSObjectInfoMemoryManagementLock;

// Dates within this many seconds of each other count as the same date.
constexpr double kDateTolerance = 2.0;

// A missing date counts as 0.0, the reference date itself: against a date of 50.0, a missing one
// reads as 50 s older.
double dateOrReference(const std::optional<PlistDate>& date) { return date ? date->sinceReference : 0.0; }

}  // namespace

void QarvFSObjectInfoRetain(QarvFSObjectInfo* object) {
  if (!object) return;
  std::lock_guard<std::mutex> hold(sQarvFSObjectInfoMemoryManagementLock);
  ++object->retainCount;
}

void QarvFSObjectInfoRelease(QarvFSObjectInfo* object) {
  if (!object) return;
  bool last;
  {
    std::lock_guard<std::mutex> hold(sQarvFSObjectInfoMemoryManagementLock);
    // The decrement and the zero test happen under the lock, but the delete happens after it is
    // released. The destructor releases the parent, which locks this same non-recursive mutex
    // again on the same thread.
    last = --object->retainCount == 0;
  }
  if (last) delete object;
}

bool QarvFSObjectInfoIsHeldOnce(const QarvFSObjectInfo* object) {
  std::lock_guard<std::mutex> hold(sQarvFSObjectInfoMemoryManagementLock);
  // The answer can only stay true after the lock is dropped when the caller holds that one
  // reference, since nobody else can then retain the object.
  return object->retainCount == 1;
}

QarvFSObjectInfo::QarvFSObjectInfo(std::string itemName, QarvFSObjectInfo* parentObject, std::uint32_t initialFlags)
    : flags(initialFlags), parent(parentObject), name(std::move(itemName)) {
  // Each child holds one reference on its parent, given back in the destructor; a parent therefore
  // outlives every child made on it.
  QarvFSObjectInfoRetain(parent);
  if (parent) {
    // Settle the parent's package answers now, so that children used on other threads only read
    // them.
    parent->isPackage();
    if (parent->hasEnclosingPackage()) parent->copyEnclosingPackage();
  }
}

QarvFSObjectInfo::~QarvFSObjectInfo() { QarvFSObjectInfoRelease(parent); }

void QarvFSObjectInfo::setParent(QarvFSObjectInfo* newParent) {
  QarvFSObjectInfoRetain(newParent);
  // The new parent is retained before the old one is released. Passing the current parent again
  // therefore never lets its count reach zero between the two steps.
  QarvFSObjectInfoRelease(std::exchange(parent, newParent));
}

// The result is built recursively through the package's own displayed name. For example, item "x"
// inside a package shown as "P" gives "P (x)"; a package itself, or an item outside any package,
// shows its plain name.
std::string QarvFSObjectInfo::copyDisplayedName() {
  if (hasEnclosingPackage() && !isPackage()) {
    if (QarvFSObjectRef package = copyEnclosingPackage()) return package->copyDisplayedName() + " (" + name + ")";
  }
  return name;
}

// For example, a missing "new file" under a parent whose URL prints as ".../dir" gives
// ".../dir/new%20file". The slash is added only when the base lacks one. An empty base stays empty
// all the way up. A lone missing root keeps its name unescaped.
std::string QarvFSObjectInfo::copyURLEvenIfNotValid() {
  if (auto url = copyURL()) return url->toString();
  if (!parent) return "fileNotFound://" + name;
  const std::string base = parent->copyURLEvenIfNotValid();
  if (base.empty()) return base;
  return (base.back() == '/' ? base : base + "/") + Url::percentEncode(name, false);
}

std::optional<std::string> QarvFSObjectInfo::copyURLString() {
  auto url = copyURL();
  if (!url) return std::nullopt;
  return url->toString();
}

void QarvFSObjectInfo::addHardLinkInfo() {
  if (exists() && isHardLink()) QarvHardLinkRegistry::shared().addHardLink(this);
}

// Unlike getParent, this returns a handle with its own reference, so the parent stays alive while
// the caller uses it.
QarvFSObjectRef QarvFSObjectInfo::copyParent() { return QarvFSObjectRef::retain(parent); }

// "." and ".." count as invisible; an empty name does not.
bool QarvFSObjectInfo::isInvisible() { return !name.empty() && name.front() == '.'; }

void QarvFSObjectInfo::setMediaNuber(int) { throw QarvFSObjectUnsupported(); }
void QarvFSObjectInfo::checkWithTcx() { throw QarvFSObjectUnsupported(); }
QarvFSObjectRef QarvFSObjectInfo::resolveAlisases() { throw QarvFSObjectUnsupported(); }
void QarvFSObjectInfo::copyAttributesFrom(QarvFSObjectInfo*, QarvCopyProgress*) { throw QarvFSObjectUnsupported(); }

// Dispatches to the destination, so the work is done by the destination's copyAttributesFrom. That
// throws 10000 unless the destination's back-end overrides it.
void QarvFSObjectInfo::copyAttributesTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  destination->copyAttributesFrom(this, action);
}

void QarvFSObjectInfo::getDirectoryContent(std::vector<QarvFSObjectRef>&, bool, bool*) {
  throw QarvFSObjectUnsupported();
}

QarvCompareResult QarvFSObjectInfo::compareWith(QarvFSObjectInfo* other) {
  // Delegation comes first. When the other side has a special comparison, it compares itself with
  // this object, and the result is swapped to this side's point of view, for example RightNewer
  // for its LeftNewer.
  if (other->canUseSpecialCompareWith(this)) return QarvCompareResultSwapped(other->compareWith(this));
  if (isDirectory() != other->isDirectory()) return QarvCompareIncompatible;
  auto newerSide = [](double mine, double theirs) -> std::optional<QarvCompareResult> {
    // A date pair only decides when the two are more than 2 s apart. With 100.0 and 101.9,
    // creation and then modification dates both fall through to Equal; with 100.0 and 102.1 the
    // answer is RightNewer.
    if (std::fabs(mine - theirs) <= kDateTolerance) return std::nullopt;
    return mine < theirs ? QarvCompareRightNewer : QarvCompareLeftNewer;
  };
  if (auto r = newerSide(dateOrReference(copyCreationDate()), dateOrReference(other->copyCreationDate()))) return *r;
  if (auto r = newerSide(dateOrReference(copyModificationDate()), dateOrReference(other->copyModificationDate())))
    return *r;
  return QarvCompareEqual;
}

QarvCompareResult QarvFSObjectInfo::compareWithDatabase(QarvFSObjectInfo*, const QarvRecordedAttributes*) {
  throw QarvFSObjectUnsupported();
}

void QarvFSObjectInfo::addFileFrom(QarvFSObjectInfo*, const std::string&, QarvFSObjectRef*, QarvCopyProgress*) {
  throw QarvFSObjectUnsupported();
}

void QarvFSObjectInfo::copyTo(QarvFSObjectInfo* folder, const std::string& newName, QarvFSObjectRef* created,
                              QarvCopyProgress* action) {
  folder->addFileFrom(this, newName, created, action);
}

void QarvFSObjectInfo::copyAsNewItemTo(QarvFSObjectInfo* folder, const std::string& newName,
                                       QarvCopyProgress* action) {
  QarvFSObjectRef existing = folder->copyVirtualSubItemWithName(newName);
  if (existing) {
    // The attributes got by the look-up may be stale, so they are re-read first. The copy is
    // refused only if the item still exists after that.
    existing->refreshInfo();
    if (existing->exists()) throw QarvFSObjectPosixError(QarvErrorFileNotCopied, EEXIST, existing.get());
  }
  copyTo(folder, newName, nullptr, action);
}

// Removes `destination` for a replacement: a first failure is forgiven when a refresh shows the
// item gone; a second attempt's failure propagates.
static void removeForReplacement(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  try {
    destination->remove(action);
    return;
  } catch (const QarvCopyObjectException&) {
    destination->refreshInfo();
  }
  // If the item is still there after the refresh, a folder gets a recursive removal with rethrow,
  // so its failures surface. Anything else gets a second remove, whose exception propagates.
  if (!destination->exists()) return;
  if (destination->isDirectory())
    destination->removeDir(action, true);
  else
    destination->remove(action);
}

void QarvFSObjectInfo::overwriteTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  // The parent handle is taken before the destination is removed, so the folder stays referenced
  // for the copy. The name is read from the destination object afterwards, and the caller still
  // holds that object.
  QarvFSObjectRef folder = destination->copyParent();
  removeForReplacement(destination, action);
  copyTo(folder.get(), destination->copyUnescapedName(), nullptr, action);
}

void QarvFSObjectInfo::remove(QarvCopyProgress*) { throw QarvFSObjectUnsupported(); }

QarvSyncDBRewriteOutcome QarvFSObjectInfo::writeSyncDB(QarvFSObjectInfo*, QarvCopyProgress*,
                                                       const QarvSyncDBRewrite&) {
  throw QarvFSObjectUnsupported();
}

void QarvFSObjectInfo::moveTo(QarvFSObjectInfo*, const std::string&, QarvFSObjectRef*, QarvCopyProgress*) {
  throw QarvFSObjectUnsupported();
}

void QarvFSObjectInfo::hardLinkTo(QarvFSObjectInfo* folder, const std::string& newName, QarvCopyProgress* action) {
  folder->hardLinkFrom(this, newName, action);
}

void QarvFSObjectInfo::hardLinkFrom(QarvFSObjectInfo*, const std::string&, QarvCopyProgress*) {
  throw QarvFSObjectUnsupported();
}

void QarvFSObjectInfo::overwritehardLinkTo(QarvFSObjectInfo* destination, QarvCopyProgress* action) {
  // Same order as overwriteTo: parent handle first, then the removal, then the hard link under the
  // destination's name.
  QarvFSObjectRef folder = destination->copyParent();
  removeForReplacement(destination, action);
  hardLinkTo(folder.get(), destination->copyUnescapedName(), action);
}

void QarvFSObjectInfo::createSubFolder(const std::string&, QarvFSObjectRef*, QarvCopyProgress*) {
  throw QarvFSObjectUnsupported();
}

void QarvFSObjectInfo::resetDates(QarvCopyProgress*) { throw QarvFSObjectUnsupported(); }

void QarvFSObjectInfo::appendPartToItemFromFolder(QarvFSObjectInfo* folder, const std::string& newName,
                                                  std::uint64_t offset, std::uint64_t length,
                                                  std::uint64_t rsrcTotal, std::uint64_t dataTotal,
                                                  QarvCopyProgress* action) {
  folder->appendPartFromItem(this, newName, offset, length, rsrcTotal, dataTotal, action);
}

void QarvFSObjectInfo::appendPartFromItem(QarvFSObjectInfo*, const std::string&, std::uint64_t, std::uint64_t,
                                          std::uint64_t, std::uint64_t, QarvCopyProgress*) {
  throw QarvFSObjectUnsupported();
}

void QarvFSObjectInfo::optimizeCopySettings(bool) { throw QarvFSObjectUnsupported(); }

void QarvFSObjectInfo::removeDir(QarvCopyProgress* action, bool rethrow) {
  std::vector<QarvFSObjectRef> children;
  // Errors while listing are not reported here; only the removals below can fail this call.
  getDirectoryContent(children, false, nullptr);
  for (QarvFSObjectRef& child : children) {
    try {
      if (child->isDirectory())
        child->removeDir(action, false);
      else
        child->remove(action);
    } catch (const QarvCopyObjectException&) {
      if (rethrow) throw;
    }
    // Each child's reference is given back as soon as it is handled, rather than when the whole
    // vector goes out of scope.
    child.reset();
  }
  try {
    // If a child was left behind, this removal can fail too; that failure surfaces only with
    // rethrow.
    remove(action);
  } catch (const QarvCopyObjectException&) {
    if (rethrow) throw;
  }
}

void QarvFSObjectInfo::makeAliasIn(QarvFSObjectInfo*, const std::string&, QarvCopyProgress*) {
  throw QarvFSObjectUnsupported();
}

bool CompareQarvFSObjectNames(const std::string& a, const std::string& b) {
  // std::string compares with memcmp, that is byte by byte as unsigned values.
  return a.compare(b) < 0;
}

bool CompareQarvFSObjectInfo(const QarvFSObjectInfo* a, const QarvFSObjectInfo* b) {
  return CompareQarvFSObjectNames(a->getName(), b->getName());
}

QarvCopyObjectException QarvFSObjectUnsupported() { return QarvCopyObjectException(QarvErrorOperationFailed); }

QarvCopyObjectException QarvFSObjectError(QarvErrorNumber number, QarvFSObjectInfo* item) {
  // The URL string is attached only when an item is given and it has a URL. A missing item
  // contributes none, because copyURLString returns none for it.
  return QarvCopyObjectException(number, std::nullopt, 0, std::nullopt, item ? item->copyURLString() : std::nullopt);
}

QarvCopyObjectException QarvFSObjectPosixError(QarvErrorNumber number, int err, QarvFSObjectInfo* item) {
  return QarvCopyObjectException::posix(number, err, item ? item->copyURLString() : std::nullopt);
}

QarvCopyObjectException QarvFSObjectStopped(QarvErrorNumber number, QarvFSObjectInfo* item) {
  return QarvCopyObjectException(number, std::string(QarvNSOSStatusErrorDomain), QarvErrorBlockCopyStopped,
                                 std::nullopt, item ? item->copyURLString() : std::nullopt);
}
