/*
 * Arms one wall-clock timer per enabled scheduled script and starts the script when its timer
 * fires. resetTimers() rebuilds the timers, the sorted list of upcoming runs, the next wake-up and
 * the calendar from the preferences' scripts. It runs after a scaled delay at start and after any
 * failure, and directly when the preferences change. When a timer fires, executeScript() reloads
 * the script, checks that it is still due, has its owner's helper move the next date forward, and
 * only then asks the launcher to start it.
 */
#include "QarvDaemonScheduler.h"

#include <algorithm>
#include <chrono>

#include "Clock.h"
#include "QarvDaemonUserHelper.h"
#include "SystemLog.h"

namespace {

PlistDate wallNow() {
  using namespace std::chrono;
  return PlistDate::fromUnix(duration<double>(system_clock::now().time_since_epoch()).count());
}

std::chrono::system_clock::time_point timePointOf(PlistDate date) {
  // Converts seconds held as a double into the clock's own duration; duration_cast truncates any
  // part finer than one tick.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(date.toUnix())));
}

std::unique_ptr<QarvScript> loadScript(const std::string& path) {
  std::string why;
  std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(path, &why);
  if (!script) SystemLog::write("scheduled script " + path + " cannot be read: " + why);
  return script;
}

}  // namespace

QarvDaemonScheduler::QarvDaemonScheduler(RunLoop& loop, QarvSchedulerPreferences& preferences,
                                         QarvScheduledRunLauncher& launcher, QarvDaemonWakeUpSchedule& wakeUp,
                                         QarvDaemonCalendarUpdater& calendar)
    : loop_(loop), preferences_(preferences), launcher_(launcher), wakeUp_(wakeUp), calendar_(calendar) {}

// Every armed timer and the pending reset capture this, so all of them are removed before the
// scheduler goes away.
QarvDaemonScheduler::~QarvDaemonScheduler() {
  removeAllTimers();
  loop_.remove(deferredReset_);
}

void QarvDaemonScheduler::start() {
  // Changes rebuild at once, while the first build waits for the delay.
  preferences_.observeChanges([this] { resetTimers(); });
  waitAndResetTimers();
}

void QarvDaemonScheduler::removeAllTimers() {
  for (const auto& [path, timer] : timers_) loop_.remove(timer);
  timers_.clear();
}

// Clears every timer and replaces any pending reset, so repeated failures collapse into one
// rebuild after the delay.
void QarvDaemonScheduler::waitAndResetTimers() {
  removeAllTimers();
  loop_.remove(deferredReset_);
  const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().scaled(kResetDelay));
  deferredReset_ = loop_.addTimer(delay, [this] {
    // Zeroed before rebuilding, so a later remove does not act on a spent source.
    deferredReset_ = 0;
    resetTimers();
  });
}

void QarvDaemonScheduler::resetTimers() {
  // The end of the run rebuilds them; until then the timers armed before it stay.
  if (!launcher_.canLaunchANewScript()) return;
  upcoming_.clear();
  removeAllTimers();
  // With the master switch off, no timer is armed and the wake-up is cleared.
  if (!preferences_.lumbrelEnabled()) {
    wakeUp_.setNextWakeupIfNeeded(std::nullopt);
    return;
  }

  std::vector<std::unique_ptr<QarvScript>> scripts = preferences_.allScripts();
  std::optional<PlistDate> earliestWakeUp;
  for (const auto& script : scripts) {
    const QarvSchedulingOptions* options = script->schedulingOptions();
    if (!options || !options->schedulingEnabled) continue;
    const std::optional<PlistDate> next = options->nextExecution();
    if (!next) continue;
    const std::string path = script->scriptFilePath();
    // A path listed twice keeps only its last timer.
    if (auto armed = timers_.find(path); armed != timers_.end()) loop_.remove(armed->second);
    timers_[path] = loop_.addWallClockTimer(
        timePointOf(*next), [this, path] { executeScript(path); }, [this] { waitAndResetTimers(); });
    upcoming_.push_back({*next, path, script->fileOwnerUid()});
    // Only scripts asking for a wake-up move it, and the earliest of them wins.
    if (options->wakeUpIfNeeded && (!earliestWakeUp || *next < *earliestWakeUp)) earliestWakeUp = *next;
  }
  // The stable sort keeps scripts with equal dates in the order the preferences gave them.
  std::stable_sort(upcoming_.begin(), upcoming_.end(),
                   [](const Upcoming& a, const Upcoming& b) { return a.nextExecution < b.nextExecution; });
  // With no script asking for a wake-up, one armed earlier is left in place.
  if (earliestWakeUp) wakeUp_.setNextWakeupIfNeeded(earliestWakeUp);
  calendar_.update(std::move(scripts), preferences_.allUserPrefs());
}

std::optional<uid_t> QarvDaemonScheduler::scheduledOwner(const std::string& path) const {
  if (!isScheduled(path)) return std::nullopt;
  for (const Upcoming& upcoming : upcoming_)
    if (upcoming.path == path) return upcoming.owner;
  return std::nullopt;
}

void QarvDaemonScheduler::executeScript(const std::string& path) {
  // The timer has fired, so its entry is dropped.
  timers_.erase(path);
  std::unique_ptr<QarvScript> script = loadScript(path);
  if (!script) {
    waitAndResetTimers();
    return;
  }
  if (launcher_.runningScriptPath() == path) {
    // Running already: this occurrence is consumed by the run in progress.
    advanceAndSave(*script);
    return;
  }
  const QarvSchedulingOptions* options = script->schedulingOptions();
  const std::optional<PlistDate> next = options ? options->nextExecution() : std::nullopt;
  // The script is due when its next date lies less than kEarlyToleranceSeconds ahead of now. A
  // date already past gives a negative difference and is due, while a date further off (after the
  // clock moved) leads to a rebuild instead.
  const bool stillDue = next && next->sinceReference - wallNow().sinceReference < kEarlyToleranceSeconds &&
                        options->schedulingEnabled;
  if (!stillDue || !launcher_.canLaunchANewScript()) {
    waitAndResetTimers();
    return;
  }
  // A date that cannot be moved forward would start the script again at every rebuild, so such a
  // script does not start at all.
  if (!advanceAndSave(*script) || !launcher_.launchScheduledScript(path)) waitAndResetTimers();
}

// A confirmed launch skips the due check and goes straight to advancing the date and launching.
void QarvDaemonScheduler::confirmLaunchScheduledScript(const std::string& path) {
  std::unique_ptr<QarvScript> script = loadScript(path);
  if (!script) return;
  if (!advanceAndSave(*script) || !launcher_.launchScheduledScript(path)) waitAndResetTimers();
}

// The helper runs as the script's owner, so the owner's own file is rewritten. Any exception,
// including an unknown owner, returns false.
bool QarvDaemonScheduler::advanceAndSave(const QarvScript& script) {
  try {
    const UserAccount owner = UserAccount::byUid(script.fileOwnerUid());
    QarvDaemonUserHelper::run(owner, {"advance", script.scriptFilePath(), std::to_string(wallNow().toUnix())});
    return true;
  } catch (const std::exception& e) {
    SystemLog::write("the next run of " + script.scriptFilePath() + " cannot be saved, so it does not start: " +
                     e.what());
    return false;
  }
}
