#pragma once
// "stovane stop [--yes]": asks the engine to stop the run going now. Like the agent, it shows the
// engine's confirmation (alert 30013, or 30006 for a run writing discs) with its buttons and sends
// the answer typed on standard input, or the stop answer at once with --yes; a stop that is
// confirmed ends the run with error 5000, and the command waits for that end and prints it. A run
// that is still preparing, or whose user chose not to be asked, stops without a question.
// Exit status 0 when the engine took the request (stopped, or told to go on), 1 when no run is
// going, no answer came, or the engine did not ask. The command line's thread.

#include <CLI/CLI.hpp>
#include <chrono>
#include <iosfwd>
#include <optional>

#include "QarvEngineUIController.h"
#include "StovaneAlertDialog.h"
#include "StovaneLineInput.h"
#include "StovaneRunProgress.h"

class StovaneStopCommand {
 public:
  // How long the engine may take to ask for the confirmation.
  static constexpr std::chrono::seconds kConfirmationWait{30};
  // How long to watch after someone else answered the confirmation before saying the run goes on.
  static constexpr std::chrono::seconds kAnsweredElsewhereWait{5};

  explicit StovaneStopCommand(CLI::App& app);
  StovaneStopCommand(const StovaneStopCommand&) = delete;
  StovaneStopCommand& operator=(const StovaneStopCommand&) = delete;

  bool chosen() const { return command_->parsed(); }
  int execute(std::ostream& out, std::ostream& err);

  // Whether an answer to a stop confirmation stops the run: for 30013 anything but 1 ("Continue");
  // for the disc-writing confirmation 30006 only 1 ("Stop").
  static bool answerStops(QarvErrorNumber alert, std::int64_t result);

 private:
  int confirmAndWait(QarvEngineUIController& engine, std::ostream& out, std::ostream& err);
  // The user's answer to the confirmation shown; nothing while none came.
  std::optional<bool> decide(StovaneAlertDialog& dialog, StovaneLineInput& input);

  CLI::App* command_;
  bool yes_ = false;
};
