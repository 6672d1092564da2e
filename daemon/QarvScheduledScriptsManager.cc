/*
 * Builds the scheduler from the preferences manager, the script engine, a wake-up back-end chosen
 * by the install's mode and a calendar updater, then registers the message observers before
 * starting it. The scheduler is given references to the parts, which this manager owns through
 * unique_ptr members; scheduler_ is declared last and so is destroyed before them. Handlers answer
 * only about scripts the sender may see, and accept a launch confirmation only for a script file
 * the sender owns, unless the sender is root.
 */
#include "QarvScheduledScriptsManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMessage.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvDaemonScriptEngine.h"
#include "QarvScriptPathArgument.h"
#include "SystemLog.h"
#include "Url.h"

bool QarvScheduledScriptsManager::initManager() {
  auto* preferences = QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>();
  if (!preferences) {
    SystemLog::write("the scheduler cannot start without the preferences manager");
    return false;
  }
  auto& environment = QarvDaemonEnvironment::current();
  std::unique_ptr<QarvDaemonWakeUp> backEnd;
  try {
    // The back-end is made first, so an unusable wake-up setting ends initManager before any
    // scheduler part exists.
    backEnd = QarvDaemonWakeUp::fromEnvironment(environment.paths().mode());
  } catch (const std::exception& e) {
    SystemLog::write(std::string("the scheduler cannot start: ") + e.what());
    return false;
  }
  preferences_ = std::make_unique<QarvDaemonSchedulerPreferences>(*preferences);
  launcher_ = std::make_unique<QarvDaemonScriptEngineLauncher>(QarvDaemonScriptEngine::sharedInstance());
  wakeUp_ = std::make_unique<QarvDaemonWakeUpSchedule>(*preferences_, std::move(backEnd));
  calendar_ = std::make_unique<QarvDaemonCalendarUpdater>();
  scheduler_ = std::make_unique<QarvDaemonScheduler>(environment.runLoop(), *preferences_, *launcher_, *wakeUp_,
                                                     *calendar_);
  registerMessages();
  scheduler_->start();
  return true;
}

void QarvScheduledScriptsManager::registerMessages() {
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (!port) return;
  // A user learns only of the user's own scripts; root, and the user a daemon runs as, of all.
  auto maySee = [](const PeerCredentials& sender, uid_t owner) {
    return sender.uid == 0 || sender.uid == geteuid() || sender.uid == owner;
  };
  port->setObserver(kQarvMsgIsScheduled,
                    [this, maySee](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      auto path = QarvScriptPathArgument::read(argument);
                      std::optional<uid_t> owner = path ? scheduler_->scheduledOwner(*path) : std::nullopt;
                      // A script the sender may not see answers false, the same as one with no
                      // timer, so the reply tells nothing about other users' scripts.
                      return std::optional<PlistValue>(owner && maySee(sender, *owner));
                    });
  port->setObserver(
      kQarvMsgNextScheduledScripts, [this, maySee](const std::optional<PlistValue>&, const PeerCredentials& sender) {
        PlistArray list;
        for (const auto& upcoming : scheduler_->nextScheduledScripts())
          if (maySee(sender, upcoming.owner))
            list.push_back(
                PlistDict{{"NextExecution", upcoming.nextExecution}, {"URL", Url::fromPath(upcoming.path).toString()}});
        return std::optional<PlistValue>(std::move(list));
      });
  port->setObserver(kQarvMsgConfirmLaunchScheduledScript,
                    [this](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
                      return confirmFromMessage(argument, sender);
                    });
}

std::optional<PlistValue> QarvScheduledScriptsManager::confirmFromMessage(const std::optional<PlistValue>& argument,
                                                                          const PeerCredentials& sender) {
  auto path = QarvScriptPathArgument::read(argument);
  struct stat st {};
  // stat follows links, so the owner checked is that of the file the path finally names; an
  // unreadable argument, a missing file or another user's file is refused and logged.
  if (!path || stat(path->c_str(), &st) != 0 || (sender.uid != 0 && st.st_uid != sender.uid)) {
    SystemLog::write("scheduled launch refused for uid " + std::to_string(sender.uid) +
                     ": the request names no script file of the sender");
    return std::nullopt;
  }
  scheduler_->confirmLaunchScheduledScript(*path);
  // The reply carries no value either way, so the sender learns nothing from it about whether the
  // launch went ahead.
  return std::nullopt;
}
