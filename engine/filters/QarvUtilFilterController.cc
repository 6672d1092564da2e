#include "QarvUtilFilterController.h"

#include <sys/stat.h>

#include <atomic>

#include "QarvDiskImageFileSystemObject.h"
#include "QarvExceptionEntryFilters.h"
#include "QarvFilterPathIs.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvScript.h"
#include "QarvBootableBackupScript.h"

namespace {

std::atomic<QarvUtilFilterController*> sSharedInstance{nullptr};

QarvFSObjectRef resolveLocalPath(const QarvFileSystemObject& location) {
  auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(&location);
  if (!local) return {};
  return QarvLocalFSObjectInfo::createWithPath(local->path());
}

// The files a disk image kept in a local folder is made of: the image as named, or with the suffix of a
// writable (ext4) or compressed (squashfs) image.
std::vector<std::string> pathsPossiblyUsedByDiskImage(const QarvDiskImageFileSystemObject& image) {
  auto* folder = dynamic_cast<const QarvLocalFileSystemObject*>(&image.parentFolder());
  if (!folder) return {};
  const std::string base = folder->path() + "/" + image.diskImageName();
  return {base, base + ".img", base + ".squashfs"};
}

}  // namespace

QarvUtilFilterController::QarvUtilFilterController(const QarvScript& runScript, PathResolver resolver)
    : script(runScript),
      resolvePath(resolver ? std::move(resolver) : PathResolver(resolveLocalPath)),
      systemFilter(std::make_unique<QarvSystemFilter>(dynamic_cast<const QarvBootableBackupScript*>(&runScript))) {
  if (const QarvExceptionsOptions* options = script.exceptionsOptions()) {
    allCriteriaRequired = options->allCretariasRequired;
    keepOnlyMatching = !options->doNoCopyExceptions;
    for (const auto& entry : options->exceptionsTable) addExceptionEntry(*entry);
  }
  refuseRulesLeavingOutEverything();
  sSharedInstance = this;
}

QarvUtilFilterController::~QarvUtilFilterController() {
  QarvUtilFilterController* self = this;
  sSharedInstance.compare_exchange_strong(self, nullptr);
}

QarvUtilFilterController* QarvUtilFilterController::sharedInstance() { return sSharedInstance; }

void QarvUtilFilterController::addExceptionEntry(const QarvScriptException& entry) {
  QarvExceptionEntryFilters::append(entry, resolvePath, userFilters);
}

// With no rule, "keep only matching items" and "leave out items matching all rules" would leave out every
// item and the run would copy nothing without a word; such a script is refused instead.
void QarvUtilFilterController::refuseRulesLeavingOutEverything() const {
  if (!userFilters.empty() || allCriteriaRequired == keepOnlyMatching) return;
  const char* reason = keepOnlyMatching ? "the filter keeps only items matching its rules, but it has no rule"
                                        : "the filter leaves out items matching all its rules, but it has no rule";
  throw QarvCopyObjectException(QarvErrorScriptNotRunnable, std::nullopt, 0, PlistDict{{"reason", reason}});
}

void QarvUtilFilterController::prepareDMGFilter() {
  auto* image = dynamic_cast<const QarvDiskImageFileSystemObject*>(script.destination());
  if (!image) return;
  for (const std::string& path : pathsPossiblyUsedByDiskImage(*image)) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) continue;
    diskImageFilters.push_back(std::make_unique<QarvFilterPathIs>(QarvLocalFSObjectInfo::createWithPath(path)));
  }
}

void QarvUtilFilterController::filter(QarvFSObjectInfo* item) {
  if (systemFilter->exceptionMatchedBy(item)) throw QarvCopyObjectException(QarvErrorExcludedBySystem);
  if (item->hasEnclosingPackage()) {
    filterInsidePackage(item);
  } else {
    for (const auto& imageFile : diskImageFilters)
      if (imageFile->exceptionMatchedBy(item)) throw QarvCopyObjectException(QarvErrorExcludedBySystem);
    filterUserRules(item);
  }
  // Only an item that takes part must be readable: one the system or the rules leave out stays a
  // silent exclusion whatever its permissions.
  systemFilter->checkReadable(item);
}

// Inside a package only the rules that work there count, and only when matching items are left out.
void QarvUtilFilterController::filterInsidePackage(QarvFSObjectInfo* item) const {
  if (allCriteriaRequired || keepOnlyMatching) return;
  for (const auto& rule : userFilters)
    if (rule->worksWithFileWithinPackages() && rule->exceptionMatchedBy(item))
      throw QarvFSObjectError(QarvErrorExcludedByFilters, item);
}

void QarvUtilFilterController::filterUserRules(QarvFSObjectInfo* item) const {
  const bool plainFolder = item->isDirectory() && !item->isPackage();
  // "any" stops at the first rule that matches, "all" at the first that does not.
  const bool decisiveAnswer = !allCriteriaRequired;
  for (const auto& rule : userFilters) {
    if (plainFolder && rule->onlyFilerFiles()) {
      // A files-only rule cannot judge a plain folder: in the two modes that need one rule to decide for the
      // item, the folder takes part so that the files in it can be tested.
      if (allCriteriaRequired != keepOnlyMatching) return;
      continue;
    }
    if (rule->exceptionMatchedBy(item) != decisiveAnswer) continue;
    // The outcome is known: with "any", a matching rule; with "all", a rule that does not match.
    if (allCriteriaRequired == keepOnlyMatching) throw QarvFSObjectError(QarvErrorExcludedByFilters, item);
    return;
  }
  // No rule decided: with "any" nothing matched, with "all" everything matched (or was skipped).
  if (allCriteriaRequired != keepOnlyMatching) throw QarvFSObjectError(QarvErrorExcludedByFilters, item);
}
