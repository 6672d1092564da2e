#include "StovaneAgent.h"

#include <unistd.h>

#include <csignal>
#include <ostream>

#include "MessagePortError.h"
#include "QarvAgentItemOpener.h"
#include "QarvEngineUIController.h"
#include "QarvErrorNumber.h"
#include "QarvFileSystemObjectCoder.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvScript.h"
#include "QarvScriptFormatError.h"
#include "QarvShareMounter.h"
#include "StovaneEngineAlert.h"
#include "StovaneFollowSession.h"
#include "StovaneRunFollower.h"
#include "StovaneRunProgress.h"
#include "Url.h"

StovaneAgent::StovaneAgent(const Paths& paths, std::function<bool()> runGoing, std::vector<std::string> environment,
                           std::ostream& out, std::ostream& err)
    : paths_(paths), runGoing_(std::move(runGoing)), environment_(std::move(environment)), out_(out), err_(err) {
  loop_.addSignals({SIGINT, SIGTERM}, [this](const signalfd_siginfo&) { stopping_ = true; });
}

void StovaneAgent::requestStop() {
  stopping_ = true;
  loop_.post([] {});  // wakes a pause at once
}

int StovaneAgent::run() {
  out_ << "stovane agent: waiting for runs (stop with Ctrl-C)" << std::endl;
  while (!pause(kIdlePoll)) {
    if (!runGoing_()) continue;
    try {
      followEngine();
    } catch (const std::exception& e) {
      err_ << "stovane agent: cannot follow the run: " << e.what() << std::endl;
    }
  }
  return 0;
}

void StovaneAgent::followEngine() {
  QarvEngineUIController engine(paths_, StovaneFollowSession::clientName("agent"));
  std::optional<std::string> scriptURL;
  try {
    scriptURL = engine.registerClient();
  } catch (const MessagePortError& e) {
    if (StovaneRunFollower::engineGone(e)) return;  // the daemon is still starting the engine, or it just ended
    throw;
  }
  if (!scriptURL) return;  // this engine's run has ended
  std::unique_ptr<QarvScript> script = loadScript(*scriptURL);
  while (!pause(kRunPoll)) {
    std::optional<PlistDict> update;
    try {
      update = engine.update();
    } catch (const MessagePortError& e) {
      if (StovaneRunFollower::engineGone(e)) return;
      if (e.reason() != MessagePortError::Reason::Timeout) throw;
    }
    if (!update) continue;
    handle(engine, *update, script.get());
    if (StovaneRunProgress::fromUpdate(*update).ended()) return;
  }
}

void StovaneAgent::handle(QarvEngineUIController& engine, const PlistDict& update, const QarvScript* script) {
  std::optional<StovaneEngineAlert> alert = StovaneEngineAlert::fromUpdate(update);
  if (!alert || answered_.contains(alert->uuid())) return;
  if (alert->number() == QarvAlertOpenItem) openItem(engine, *alert, script);
  if (alert->number() == QarvAlertMountVolume) mountShare(engine, *alert);
}

void StovaneAgent::openItem(QarvEngineUIController& engine, const StovaneEngineAlert& alert, const QarvScript* script) {
  // Recorded before the item runs: an answer that fails to arrive must not start the item again.
  answered_.insert(alert.uuid());
  const PlistDict& info = alert.error().userInfo();
  const auto item = info.find("itemURL");
  const std::string itemURL = item != info.end() ? item->second.stringOr("") : "";
  if (!script) return;  // unreadable here: the run of someone whose own agent can read it
  QarvAgentItemOpener opener(*script, environment_, [this] { return pause(std::chrono::milliseconds(0)); },
                             geteuid());
  // Another user's run (an agent running as root may reach it) is left to that user's agent: an
  // answer from here would end it.
  if (std::string notOurs = opener.whyNotOurs(); !notOurs.empty()) {
    err_ << "stovane agent: alert " << QarvAlertOpenItem << " left to its own user: " << notOurs << std::endl;
    return;
  }
  out_ << "stovane agent: opening " << itemURL << " for \"" << script->name() << "\"" << std::endl;
  QarvAgentItemOpener::Outcome outcome = opener.open(itemURL);
  if (!outcome.problem.empty())
    err_ << "stovane agent: alert " << QarvAlertOpenItem << ": " << itemURL << ": " << outcome.problem << std::endl;
  out_ << "stovane agent: answered " << outcome.answer << std::endl;
  engine.answerAlert(outcome.answer, false, alert.uuid());
}

// The share is found from the location's own path in the file-system table: the alert names only
// the location, never what to run or where to mount.
void StovaneAgent::mountShare(QarvEngineUIController& engine, const StovaneEngineAlert& alert) {
  answered_.insert(alert.uuid());
  const PlistDict& info = alert.error().userInfo();
  std::string path;
  try {
    const auto item = info.find("itemData");
    if (item == info.end()) throw QarvScriptFormatError("the alert names no location");
    std::unique_ptr<QarvFileSystemObject> location = QarvFileSystemObjectCoder::decode(item->second, "itemData");
    const auto* local = dynamic_cast<const QarvLocalFileSystemObject*>(location.get());
    if (!local) throw QarvScriptFormatError("the location is not a folder");
    path = local->path();
  } catch (const std::exception& e) {
    err_ << "stovane agent: alert " << QarvAlertMountVolume << ": " << e.what() << std::endl;
    return;
  }
  out_ << "stovane agent: mounting the network share of " << path << std::endl;
  const QarvShareMounter::Outcome outcome = QarvShareMounter().mountShareHolding(path);
  if (!outcome.mounted()) {
    // Left unanswered: the engine then tries its own way before it asks again.
    err_ << "stovane agent: alert " << QarvAlertMountVolume << ": " << outcome.problem << std::endl;
    return;
  }
  out_ << "stovane agent: mounted " << outcome.mountPoint << std::endl;
  engine.answerAlert(0, false, alert.uuid());
}

// The agent reads the script itself, so that what it runs is what the user's file names.
std::unique_ptr<QarvScript> StovaneAgent::loadScript(const std::string& url) {
  std::string error = "not a local file";
  try {
    Url parsed = Url::parse(url);
    if (parsed.isFile())
      if (std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(parsed.path(), &error)) return script;
  } catch (const UrlError& e) {
    error = e.what();
  }
  err_ << "stovane agent: cannot read the running script " << url << " (" << error << "); its alerts "
       << QarvAlertOpenItem << " are left to its own user" << std::endl;
  return nullptr;
}

bool StovaneAgent::pause(std::chrono::milliseconds interval) {
  loop_.runUntil([this] { return stopping_.load(); }, interval);
  return stopping_;
}
