#include "QarvScriptController.h"

#include <stdlib.h>

#include <cmath>
#include <filesystem>

#include "QarvCopyObject.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvDiskImageFileSystemObject.h"
#include "QarvErrorConstants.h"
#include "QarvExecuteScriptOrAppObjectAction.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvLocalNesting.h"
#include "QarvMDSmartFolderSource.h"
#include "QarvMountHelper.h"
#include "QarvObjectAction.h"
#include "QarvObjectActionUnknown.h"
#include "QarvPostExecutionOptions.h"
#include "QarvPowerEvents.h"
#include "QarvPrepOptions.h"
#include "QarvScript.h"
#include "QarvServerTreeFactory.h"
#include "QarvSpotlightSmartFolderFileSystemObject.h"
#include "QarvStorageSettings.h"
#include "QarvUtilFilterController.h"
#include "QarvUtilMessenging.h"
#include "QarvUtilStatistics.h"
#include "SystemLog.h"

namespace {

QarvCopyObjectException unreachable(const QarvFileSystemObject& descriptor) {
  return QarvCopyObjectException(QarvErrorLocationNotReachable, std::nullopt, 0,
                                 PlistDict{{"itemData", PlistDict{{"description", descriptor.displayDescription()}}}});
}

// An application that cannot be found: the OS status of a missing file, and where it was looked for.
QarvCopyObjectException applicationNotFound(QarvErrorNumber number, const QarvFileSystemObject* descriptor) {
  PlistDict info;
  if (descriptor) info["ApplicationPath"] = descriptor->url();
  return QarvCopyObjectException(number, QarvNSOSStatusErrorDomain,
                                 QarvExecuteScriptOrAppObjectAction::kFileNotFound, std::move(info));
}

std::string makeRunFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "stovane-run-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace

QarvScriptController::QarvScriptController(QarvScript& script, bool preview, QarvScriptControllerParts parts)
    : script_(script),
      preview_(preview),
      parts_(parts),
      preflightContext_{actionQueue_, parts.control, &parts.statistics,
                        [this](QarvObjectAction& action) { parts_.messenger.sendPreflightAction(action); }},
      volumes_(QarvMountHelper::processInstance(), parts.alerts),
      runFolder_(makeRunFolder()) {}

QarvScriptController::~QarvScriptController() {
  std::error_code ignored;
  if (!runFolder_.empty()) std::filesystem::remove_all(runFolder_, ignored);
}

QarvFSObjectRef QarvScriptController::copyObjectInfoForFSObject(const QarvFileSystemObject& descriptor) {
  if (auto* server = dynamic_cast<const QarvNetworkFileSystemObject*>(&descriptor))
    return QarvServerTreeFactory::createRoot(
        *server, QarvDaemonCommunicationManager::sharedInstance().userPreferencesForUID(script_.uid()));
  if (auto* smart = dynamic_cast<const QarvSpotlightSmartFolderFileSystemObject*>(&descriptor))
    return QarvMDSmartFolderSource::create(*smart, script_, [this]() -> std::optional<std::string> {
      auto* local = dynamic_cast<QarvLocalFSObjectInfo*>(destination_.get());
      return local ? local->getFileSystemRepresentation() : std::nullopt;
    });
  if (!dynamic_cast<const QarvLocalFileSystemObject*>(&descriptor) &&
      !dynamic_cast<const QarvDiskImageFileSystemObject*>(&descriptor))
    throw QarvCopyObjectException(QarvErrorOperationFailed, std::nullopt, 0,
                                  PlistDict{{"reason", "this kind of location cannot be reached yet"}});
  const std::string path = volumes_.locate(descriptor, false);
  try {
    return QarvLocalFSObjectInfo::createWithPath(path);
  } catch (const QarvCopyObjectException&) {
    throw unreachable(descriptor);
  }
}

void QarvScriptController::unmountMountedDrives() {
  const QarvPostExecutionOptions* after = script_.postExecutionOptions();
  volumes_.unmountMountedDrives(
      after ? after->unmountDestinationVolumeAction : QarvPostExecutionOptions::kUnmountMounted, script_.destination());
}

void QarvScriptController::buildDestination() {
  if (!script_.destination()) throw QarvCopyObjectException(QarvErrorLocationNotReachable);
  destination_ = copyObjectInfoForFSObject(*script_.destination());
}

void QarvScriptController::prepare(PreflightQueue& preflights) {
  // The run's filter controller is made before the preflights; every comparison asks it about each item.
  QarvUtilFilterController* filters = QarvUtilFilterController::sharedInstance();
  preflightContext_.filters = filters;
  for (const auto& descriptor : script_.sources()) {
    QarvFSObjectRef source = copyObjectInfoForFSObject(*descriptor);
    source->optimizeCopySettings(false);
    if (filters) filters->registerRootDirectory(source.get());
    if (!destination_) {
      buildDestination();
      // Settled before the first comparison is made: a preflight may file an action on the
      // destination at once, and the messenger's thread then reads the object.
      destination_->optimizeCopySettings(true);
      // The probe's finding that owners cannot be kept there is told once, for the whole run.
      if (auto warning = std::exchange(QarvStorageSettings::shared().ownershipWarning, std::nullopt)) {
        auto report = std::make_unique<QarvObjectActionUnknown>(nullptr, destination_.get(), *warning);
        report->run();  // changes nothing; it records the error it carries as a finished action
        sendCopyAction(*report);
        executedItems_.push_back(std::move(report));
      }
    }
    // Copying a tree into itself, or a tree over the folder that holds it, destroys what it reads.
    auto* localSource = dynamic_cast<QarvLocalFSObjectInfo*>(source.get());
    auto* localDestination = dynamic_cast<QarvLocalFSObjectInfo*>(destination_.get());
    if (localSource && localDestination) {
      std::string from = localSource->getFileSystemRepresentation().value_or("");
      std::string to = localDestination->getFileSystemRepresentation().value_or("");
      if (QarvLocalItemIsInside(to, from) || QarvLocalItemIsInside(from, to))
        throw QarvFSObjectError(QarvErrorOperationFailed, source.get());
    }
    preflights.push_back(preflightWithSourceAndDestination(source.get(), destination_.get()));
  }
  if (!destination_) return;
  if (filters) filters->registerRootDirectory(destination_.get());
  // Before anything is compared: the application may prepare what the run reads, and a failure
  // ends the run before it changes anything.
  const QarvPrepOptions* before = script_.prepOptions();
  if (before && before->executePrepApplication)
    executeFSObject(before->prepApplication.get(), QarvErrorPreparationApplicationFailed);
}

void QarvScriptController::finish() {
  const QarvPostExecutionOptions* after = script_.postExecutionOptions();
  if (!after) return;
  if (after->executeApplication)
    executeFSObject(after->postApplication.get(), QarvErrorPostExecutionApplicationFailed);
  // A stop that came while the application ran leaves the machine and the next script alone.
  if (isStopped()) return;
  requestAfterRunAction(*after);
}

void QarvScriptController::requestAfterRunAction(const QarvPostExecutionOptions& after) {
  const std::int64_t action = after.postAction;
  if (action != QarvPostExecutionOptions::kShutDown && action != QarvPostExecutionOptions::kSleep &&
      action != QarvPostExecutionOptions::kLaunchScript)
    return;
  if (!parts_.daemon) {
    SystemLog::write("Script \"" + script_.name() + "\": no daemon to carry out the after-run action");
    return;
  }
  // From here on the machine going down is this run's own request, not a reason to stop the run.
  QarvPowerEvents::unregisterCallbacks();
  // The run itself succeeded: a request the daemon does not take is logged, not made the run's error.
  try {
    if (action == QarvPostExecutionOptions::kShutDown) {
      parts_.daemon->shutdownComputer();
    } else if (action == QarvPostExecutionOptions::kSleep) {
      parts_.daemon->sleepComputer();
    } else if (after.scriptURL) {
      parts_.daemon->launchScriptWhenCurrentScriptFinishWithURL(*after.scriptURL);
    } else {
      SystemLog::write("Script \"" + script_.name() + "\": no script chosen to run next");
    }
  } catch (const std::exception& failure) {
    SystemLog::write(std::string("Unable to send the after-run action to daemon: ") + failure.what());
  }
}

void QarvScriptController::executeFSObject(const QarvFileSystemObject* descriptor, QarvErrorNumber errorNumber) {
  if (!descriptor) throw applicationNotFound(errorNumber, descriptor);
  QarvFSObjectRef item;
  try {
    item = copyObjectInfoForFSObject(*descriptor);
  } catch (const QarvCopyObjectException&) {
    throw applicationNotFound(errorNumber, descriptor);
  }
  auto action = std::make_unique<QarvExecuteScriptOrAppObjectAction>(item.get(), errorNumber, parts_.alerts);
  QarvObjectAction& executed = *action;
  executedItems_.push_back(std::move(action));
  parts_.messenger.setCurrentAction(&executed);
  try {
    executed.run();
  } catch (const QarvCopyObjectException&) {
    parts_.messenger.setCurrentAction(nullptr);
    throw;
  }
  parts_.messenger.setCurrentAction(nullptr);
  sendCopyAction(executed);
}

void QarvScriptController::preflightEnded() {
  if (isStopped()) return;
  // The messenger accounts planned actions in batches: every deletion must be counted first.
  parts_.messenger.waitForAllActionsToBeProcessed();
  std::uint32_t scanned = parts_.statistics.numberOfScannedFiles();
  QvActionCountByKind planned = parts_.statistics.actionsToDoOnFile();
  std::uint32_t left = planned[QvActionCounter::DeletionsOnLeft];
  std::uint32_t right = planned[QvActionCounter::DeletionsOnRight];
  if (confirmDeletions(scanned, left, right)) return;
  SystemLog::write("Script \"" + script_.name() + "\": nobody confirmed the planned deletions; the run deletes nothing");
  withdrawDeletions();
  reportWithheldDeletions(left, right);
}

bool QarvScriptController::confirmDeletions(std::uint32_t scanned, std::uint32_t deletedLeft,
                                            std::uint32_t deletedRight) {
  const std::uint32_t threshold = static_cast<std::uint32_t>(scanned * 0.1);
  const std::uint32_t most = std::max(deletedLeft, deletedRight);
  std::int64_t percentage = 0;
  // With nothing scanned the share counts as all of it.
  if (most > threshold)
    percentage = scanned ? 10 * static_cast<std::int64_t>(std::ceil(10.0 * most / scanned)) : 100;
  std::int64_t filesRemoved = threshold >= 1001 && most > 1000 ? std::int64_t{deletedLeft} + deletedRight : 0;
  if (percentage == 0 && filesRemoved == 0) return true;
  PlistDict info{{"deletedLeft", std::int64_t{deletedLeft}},
                 {"deletedRight", std::int64_t{deletedRight}},
                 {"percentageDisplay", percentage},
                 {"filesRemoved", filesRemoved},
                 {"scriptObject", script_.name()},
                 {QarvAlertUnansweredOutcomeKey, "nothing is deleted: the deletions are withheld"}};
  // Nobody to ask, or nobody answering, is not consent: the deletions are left out.
  if (!parts_.alerts) return false;
  QarvAlertResult answer = parts_.alerts->waitForAlert(
      QarvAlertManyDeletions, info, percentage < 50 ? kDeletionWarningShortWait : kDeletionWarningLongWait);
  if (answer == kDeletionWarningStopAnswer) {
    parts_.control.setStopped(true);
    return true;
  }
  return answer != QarvAlertResultTimedOut && answer != QarvAlertResultDismissed;
}

void QarvScriptController::withdrawDeletions() {
  // A withdrawn action still runs to report its item as not done (13000), so the run's log lists
  // every deletion that was skipped.
  deletionsWithdrawn_ = true;
  for (QarvObjectAction* action : actionQueue_.snapshot())
    if (action->isDelete() && !deletionIsPartOfTheWrite(*action)) action->disable();
}

// One item error for all the withheld deletions, so that the run's log and its outcome say that
// it did not do everything it planned. It names no item: there is nothing a user could pick for it.
void QarvScriptController::reportWithheldDeletions(std::uint32_t deletedLeft, std::uint32_t deletedRight) {
  QarvCopyObjectException withheld(QarvErrorDeletionsWithheld, std::nullopt, 0,
                                   PlistDict{{"deletedLeft", std::int64_t{deletedLeft}},
                                             {"deletedRight", std::int64_t{deletedRight}}});
  auto report = std::make_unique<QarvObjectActionUnknown>(nullptr, nullptr, withheld);
  QarvObjectAction& filed = *report;
  actionQueue_.push(std::move(report));
  parts_.messenger.sendPreflightAction(filed);
}

void QarvScriptController::checkAvailableSize() {
  if (!destination_) return;
  checkRoomOn(*destination_, {"sizeToCopyRight", "sizeToDeleteRight", "availableSizeOnDest", "preflightResult.sizeRight",
                              "preflightResult.sizeToDeleteRight"});
}

void QarvScriptController::checkRoomOn(QarvFSObjectInfo& side, const SideRoom& room) {
  std::uint64_t freeSpace = side.getFreeSpace();
  PlistDict figures = parts_.statistics.copyPropertyListValue();
  auto number = [&figures](const char* key) -> std::uint64_t {
    auto found = figures.find(key);
    return found == figures.end() ? 0 : static_cast<std::uint64_t>(found->second.integerOr(0));
  };
  std::uint64_t toCopy = number(room.toCopy);
  std::uint64_t toDelete = number(room.toDelete);
  std::uint64_t needed = toCopy > toDelete ? toCopy - toDelete : 0;
  if (freeSpace == 0 || needed <= freeSpace) return;
  throw QarvCopyObjectException(QarvErrorNotEnoughSpace, std::nullopt, 0,
                                PlistDict{{room.availableKey, static_cast<std::int64_t>(freeSpace)},
                                          {room.toCopyKey, static_cast<std::int64_t>(toCopy)},
                                          {room.toDeleteKey, static_cast<std::int64_t>(toDelete)}});
}

QarvCopyObjectParts QarvScriptController::copyObjectParts() {
  const bool copiesScript = !preview_ && !runFolder_.empty();
  return QarvCopyObjectParts{actionQueue_,    parts_.messenger,   *this,            parts_.statistics,
                             parts_.control,  destination_,       &cleanupActions_, nullptr,
                             copiesScript ? &script_ : nullptr,   copiesScript ? runFolder_ : std::string()};
}

std::unique_ptr<QarvRunCopyExecutor> QarvScriptController::prepareCopyPhase() {
  return std::make_unique<QarvCopyObject>(copyObjectParts());
}

void QarvScriptController::sendCopyAction(QarvObjectAction& action) {
  parts_.messenger.sendCopyAction(action);
  actionFinished(action);
}

void QarvScriptController::addUnfinishedCopyAction(const QarvObjectAction& action) {
  parts_.messenger.addUnfinishedCopyAction(action);
}

void QarvScriptController::removeUnfinishedCopyAction(const QarvObjectAction& action) {
  parts_.messenger.removeUnfinishedCopyAction(action);
}

bool QarvScriptController::getIgnoreError(QarvErrorNumber number) const {
  return script_.ignoredErrorCodesIndexes().contains(static_cast<int>(number));
}
