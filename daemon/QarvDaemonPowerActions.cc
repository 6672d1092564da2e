/*
 * Accepts after-run sleep and shut-down requests from the message port, checks each one against
 * the run in progress, and carries accepted ones out later on the run loop through the owned
 * back-end. The flow is fixed: registerWith routes both messages into request, which asks
 * senderMay, logs the request and calls schedule. Schedule arms a one-shot timer and keeps its id
 * in pending_ until it fires. A fired timer re-arms itself with retry_ while QarvAfterRunCount
 * reports busy, and otherwise calls carryOutNow.
 */
#include "QarvDaemonPowerActions.h"

#include "QarvAfterRunCount.h"
#include "QarvDaemonMessagePortManager.h"
#include "QarvPostExecutionOptions.h"
#include "SystemLog.h"

namespace {

using Action = QarvDaemonPower::Action;

// Maps an action to the postAction value a script must hold for it: Sleep gives kSleep, and any
// other action gives kShutDown.
std::int64_t postActionFor(Action action) {
  return action == Action::Sleep ? QarvPostExecutionOptions::kSleep : QarvPostExecutionOptions::kShutDown;
}

std::string describeSender(const PeerCredentials& sender) {
  return "pid " + std::to_string(sender.pid) + " (uid " + std::to_string(sender.uid) + ")";
}

}  // namespace

QarvDaemonPowerActions::QarvDaemonPowerActions(RunLoop& loop, std::unique_ptr<QarvDaemonPower> backEnd,
                                               std::chrono::milliseconds delay, std::chrono::milliseconds retry,
                                               RunQuery currentRun)
    : loop_(loop), backEnd_(std::move(backEnd)), delay_(delay), retry_(retry), currentRun_(std::move(currentRun)) {}

QarvDaemonPowerActions::~QarvDaemonPowerActions() {
  // Each timer lambda captures this, so every id still armed is removed to keep a timer from
  // firing on a destroyed object.
  for (RunLoop::SourceId id : pending_) loop_.remove(id);
}

void QarvDaemonPowerActions::registerWith(QarvDaemonMessagePortManager& port) {
  auto handler = [this](Action action) {
    // The message argument is ignored and the reply is always empty, so acceptance or refusal
    // shows only in the log.
    return [this, action](const std::optional<PlistValue>&, const PeerCredentials& sender) {
      request(action, sender);
      return std::optional<PlistValue>();
    };
  };
  port.setObserver(kQarvMsgSleepComputer, handler(Action::Sleep));
  port.setObserver(kQarvMsgShutdownComputer, handler(Action::Shutdown));
}

bool QarvDaemonPowerActions::request(Action action, const PeerCredentials& sender) {
  if (!senderMay(action, sender)) return false;
  SystemLog::write(std::string(QarvDaemonPower::nameOf(action)) + " computer requested by " + describeSender(sender) +
                   "; carried out in " + std::to_string(kDelay.count() / 1000) + " s through " + backEnd_->describe());
  schedule(action, delay_);
  return true;
}

void QarvDaemonPowerActions::schedule(Action action, std::chrono::milliseconds wait) {
  // The id is shared with the timer's own lambda, which needs it to erase itself from pending_ but
  // can only learn it after addTimer has returned.
  auto id = std::make_shared<RunLoop::SourceId>(0);
  *id = loop_.addTimer(wait, [this, action, id] {
    pending_.erase(*id);
    if (QarvAfterRunCount::busy()) {
      SystemLog::write(action == Action::Sleep ? "Delay sleep computer..." : "Delay shutdown computer...");
      schedule(action, retry_);
      return;
    }
    carryOutNow(action);
  });
  pending_.insert(*id);
}

bool QarvDaemonPowerActions::senderMay(Action action, const PeerCredentials& sender) const {
  const std::string refused = std::string(QarvDaemonPower::nameOf(action)) + " computer request from " +
                              describeSender(sender) + " refused: ";
  const std::optional<CurrentRun> run = currentRun_();
  if (!run) {
    SystemLog::write(refused + "no run is in progress");
    return false;
  }
  // Root may ask whenever a run is in progress. Any other uid may ask only from the engine's pid:
  // for example, pid 4243 is refused against enginePid 4242 even when its uid is the run's user.
  if (sender.uid != 0 && sender.pid != run->enginePid) {
    SystemLog::write(refused + "only root or the engine of the run in progress may ask");
    return false;
  }
  if (run->postAction != postActionFor(action)) {
    SystemLog::write(refused + "the script " + run->scriptPath + " does not ask for it after its run (postAction " +
                     std::to_string(run->postAction) + ")");
    return false;
  }
  return true;
}

void QarvDaemonPowerActions::carryOutNow(Action action) {
  try {
    backEnd_->carryOut(action);
  } catch (const std::exception& e) {
    // A failing back-end is logged here so that no exception leaves the timer callback.
    SystemLog::write(std::string("the ") + QarvDaemonPower::nameOf(action) + " computer action failed: " + e.what());
  }
}
