/*
 * Keeps, per script path, a bounded history of launches and answers the run-record message from
 * it. held() and started() add or promote launches under one serial counter. resultsCame() and
 * engineExited() fill in and close the running launch, and heldCancelled() closes a held one as
 * stopped. Each of these finds its target with latest(), the newest launch in a given state.
 * recordFor() checks the sender against the script file's owner, then picks the first launch past
 * the caller's serial, so a client can follow one run from launch to end.
 */
#include "QarvDaemonRunRecords.h"

#include <sys/stat.h>

#include <chrono>
#include <utility>

#include "QarvDaemonMessagePortManager.h"
#include "QarvError.h"
#include "QarvScriptPathArgument.h"
#include "SystemLog.h"

namespace {

PlistDate now() {
  return PlistDate::fromUnix(
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
}

const char* stateName(QarvDaemonRunRecords::State state) {
  switch (state) {
    case QarvDaemonRunRecords::State::Held: return "held";
    case QarvDaemonRunRecords::State::Running: return "running";
    case QarvDaemonRunRecords::State::Ended: break;
  }
  return "ended";
}

}  // namespace

QarvDaemonRunRecords::QarvDaemonRunRecords() = default;
QarvDaemonRunRecords::~QarvDaemonRunRecords() = default;

bool QarvDaemonRunRecords::initManager() {
  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  if (port)
    port->setObserver(kQarvMsgRunRecord, [this](const std::optional<PlistValue>& argument,
                                                const PeerCredentials& sender) { return recordFor(argument, sender); });
  return true;
}

std::uint64_t QarvDaemonRunRecords::add(const std::string& path, uid_t owner, bool preview, State state) {
  // operator[] creates the script's entry on its first launch, and every new launch overwrites the
  // recorded owner.
  Script& script = scripts_[path];
  script.owner = owner;
  // Serials start at 1, so 0 stays free for the "never launched" reply.
  script.launches.push_back(Launch{++lastSerial_, state, preview, now(), std::nullopt, std::nullopt});
  // Only the last kKeptLaunches (8) stay: the ninth launch drops the oldest, whose serial can then
  // no longer be answered.
  if (script.launches.size() > kKeptLaunches) script.launches.pop_front();
  return lastSerial_;
}

std::uint64_t QarvDaemonRunRecords::started(const std::string& path, uid_t owner, bool preview) {
  // A held launch becomes the run and keeps its serial, so a client that saw it held follows the
  // same number to its end. Its start date moves to now.
  if (Launch* waiting = latest(path, State::Held)) {
    waiting->state = State::Running;
    waiting->preview = preview;
    waiting->startDate = now();
    return waiting->serial;
  }
  return add(path, owner, preview, State::Running);
}

std::uint64_t QarvDaemonRunRecords::held(const std::string& path, uid_t owner, bool preview) {
  return add(path, owner, preview, State::Held);
}

const QarvDaemonRunRecords::Launch* QarvDaemonRunRecords::latest(const std::string& path, State state) const {
  auto script = scripts_.find(path);
  if (script == scripts_.end()) return nullptr;
  // The walk goes newest to oldest, so the first match is the latest launch in that state.
  for (auto launch = script->second.launches.rbegin(); launch != script->second.launches.rend(); ++launch)
    if (launch->state == state) return &*launch;
  return nullptr;
}

QarvDaemonRunRecords::Launch* QarvDaemonRunRecords::latest(const std::string& path, State state) {
  // The non-const overload reuses the const search and casts the result back to mutable, since the
  // object itself is not const here.
  return const_cast<Launch*>(std::as_const(*this).latest(path, state));
}

void QarvDaemonRunRecords::heldCancelled(const std::string& path) {
  Launch* waiting = latest(path, State::Held);
  if (!waiting) return;
  waiting->state = State::Ended;
  waiting->endDate = now();
  // The stopped-by-user error makes describe() report this launch like a run the user stopped.
  waiting->results = PlistDict{{"Error", QarvError::errorWithNumber(QarvErrorStoppedByUser).toPlist()}};
}

void QarvDaemonRunRecords::resultsCame(const std::string& path, const PlistDict& results) {
  Launch* running = latest(path, State::Running);
  if (!running) return;
  // What a client needs of the end: the statistics and the error, not the crash report.
  PlistDict kept = results;
  // Later results replace earlier ones whole, with these keys removed each time.
  for (const char* bulky : {"crashLogs", "daemonInfo", "filtersInfo"}) kept.erase(bulky);
  running->results = std::move(kept);
}

bool QarvDaemonRunRecords::hasResults(const std::string& path) const {
  const Launch* running = latest(path, State::Running);
  return running && running->results;
}

void QarvDaemonRunRecords::engineExited(const std::string& path) {
  Launch* running = latest(path, State::Running);
  if (!running) return;
  running->state = State::Ended;
  running->endDate = now();
}

PlistDict QarvDaemonRunRecords::describe(const Launch& launch) {
  PlistDict reply{{"serial", static_cast<std::int64_t>(launch.serial)},
                  {"state", stateName(launch.state)},
                  {"preview", launch.preview},
                  {"startDate", launch.startDate}};
  if (launch.endDate) reply["endDate"] = *launch.endDate;
  // Results are shown only once the launch has ended, even though resultsCame() stores them while
  // it runs.
  if (launch.state == State::Ended && launch.results) reply["results"] = *launch.results;
  if (launch.state == State::Held) reply["confirmation"] = kHeldConfirmation;
  return reply;
}

std::optional<PlistValue> QarvDaemonRunRecords::recordFor(const std::optional<PlistValue>& argument,
                                                          const PeerCredentials& sender) const {
  std::int64_t after = 0;
  std::optional<std::string> path;
  if (argument && argument->isDict()) {
    path = QarvScriptPathArgument::read(argument->get("ScriptPath", PlistValue()));
    after = argument->get("after", PlistValue()).integerOr(0);
  } else {
    path = QarvScriptPathArgument::read(argument);
  }
  if (!path) return std::nullopt;
  auto script = scripts_.find(*path);
  // The owner of the file now, or the one it had when it was launched once it is gone.
  struct stat st {};
  // uid_t(-1) matches no ordinary user, so a path never launched and not on disk is refused to all
  // but root.
  uid_t owner = script != scripts_.end() ? script->second.owner : static_cast<uid_t>(-1);
  // The file's current owner wins over the one recorded at launch.
  if (stat(path->c_str(), &st) == 0) owner = st.st_uid;
  if (sender.uid != 0 && sender.uid != owner) {
    SystemLog::write("run record of " + *path + " refused for uid " + std::to_string(sender.uid));
    return std::nullopt;
  }
  // The "never launched" answer comes only after the owner check.
  if (script == scripts_.end() || script->second.launches.empty())
    return PlistValue(PlistDict{{"serial", std::int64_t{0}}});
  // For example, with kept serials 5, 7 and 9, "after" 6 answers 7, while "after" 9 or more
  // answers the latest, 9.
  for (const Launch& launch : script->second.launches)
    if (static_cast<std::int64_t>(launch.serial) > after) return PlistValue(describe(launch));
  return PlistValue(describe(script->second.launches.back()));
}
