#pragma once
// "stovane agent" at work: stays in the user's session until SIGINT or SIGTERM; while the daemon says
// a run is going it registers at the engine's port, polls the update and carries out, once per
// showing of the alert, alert 30017 (open the script's preparation or post-execution application),
// answering with the item's result (QarvAgentItemOpener), and alert 30016 (mount the network share
// a location lies on, QarvShareMounter), answering 0 once it is mounted. Every other alert, and the
// 30017 alerts of a script that is not this user's own (or that it cannot read), are left alone.
//
// Owns its run loop (which takes SIGINT and SIGTERM) and the record of the alerts it answered. The
// thread that calls run(), in which the signals are blocked (so the command line starts no other
// thread). Does not throw once running: failures are written to `err` with their numbers and the
// agent carries on.

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Paths.h"
#include "PlistValue.h"
#include "RunLoop.h"

class QarvEngineUIController;
class StovaneEngineAlert;
class QarvScript;

class StovaneAgent {
 public:
  static constexpr std::chrono::milliseconds kIdlePoll{1000};
  static constexpr std::chrono::milliseconds kRunPoll{250};

  // `runGoing` tells whether the daemon says a run is going; `environment` is what the applications
  // it runs get.
  StovaneAgent(const Paths& paths, std::function<bool()> runGoing, std::vector<std::string> environment,
               std::ostream& out, std::ostream& err);

  // Returns 0 once SIGINT, SIGTERM or requestStop() asked it to end.
  int run();
  // Asks run() to end; any thread.
  void requestStop();

 private:
  // Follows the engine serving the port now until its run ends or it goes away.
  void followEngine();
  void handle(QarvEngineUIController& engine, const PlistDict& update, const QarvScript* script);
  void openItem(QarvEngineUIController& engine, const StovaneEngineAlert& alert, const QarvScript* script);
  void mountShare(QarvEngineUIController& engine, const StovaneEngineAlert& alert);
  std::unique_ptr<QarvScript> loadScript(const std::string& url);
  // Waits for `interval` or a signal; true when the agent is to end.
  bool pause(std::chrono::milliseconds interval);

  const Paths& paths_;
  std::function<bool()> runGoing_;
  std::vector<std::string> environment_;
  std::ostream& out_;
  std::ostream& err_;
  RunLoop loop_;
  std::atomic<bool> stopping_{false};
  std::set<std::string> answered_;
};
