#pragma once
// "stovane run --preview": once the engine has compared and stops at its table of planned actions,
// shows that table (each action's kind, size and path, read from the engine a window at a time),
// the counts by kind and the sizes to copy and delete, then asks whether to go on: with `yes` it
// goes on without asking; without a terminal on standard input nobody can answer and the run
// stops there, before anything is written. The run is then followed to its end
// (StovaneFollowSession).
// Owns nothing; the command line's thread; does not throw (failures are reported on `err`).

#include <cstdint>
#include <iosfwd>
#include <string>

#include "PlistValue.h"

class Paths;
class QarvDaemonCommunicationManager;
class QarvEngineUIController;

class StovaneRunPreview {
 public:
  // Planned actions asked of the engine per request; the engine caps the window it gives anyway.
  static constexpr std::int32_t kPageLength = 500;

  StovaneRunPreview(const Paths& paths, QarvDaemonCommunicationManager& daemon, std::string scriptPath,
                    std::uint64_t launchedAfter)
      : paths_(paths), daemon_(daemon), scriptPath_(std::move(scriptPath)), after_(launchedAfter) {}

  // The exit status of the run (StovaneRunOutcome).
  int run(bool yes, bool json, std::ostream& out, std::ostream& err);

  // One line of the table for a planned action as the engine describes it ('Pact').
  static std::string describeAction(const PlistValue& action);
  // The counts by kind and the sizes of the plan, from the statistics of an update.
  static std::string describePlan(const PlistValue& statistics);

 private:
  // Polls the engine until it waits at its table; false when the run ended first.
  bool waitForTable(QarvEngineUIController& engine, PlistDict& update);
  void showTable(QarvEngineUIController& engine, const PlistDict& update, std::ostream& out);
  // Whether to go on: `yes`, else the answer typed on a terminal.
  static bool goOn(bool yes, std::ostream& out, std::ostream& err);

  const Paths& paths_;
  QarvDaemonCommunicationManager& daemon_;
  std::string scriptPath_;
  std::uint64_t after_;
};
