/*
 * Asks the engine to stop the current run, then polls its updates until the run ends, the engine
 * goes away, or a deadline passes. `stops` stays empty until the stop is decided. It becomes true
 * when confirmed here or answered elsewhere, and false when declined here. `giveUp` starts at
 * kConfirmationWait. It shrinks to kAnsweredElsewhereWait after an answer from elsewhere and is
 * lifted once the stop is confirmed here. Only the two stop confirmations are handed to the
 * dialog; decide() turns a typed line or --yes into the answer.
 */
#include "StovaneStopCommand.h"

#include <unistd.h>

#include <ostream>
#include <thread>

#include "MessagePortError.h"
#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "StovaneEngineAlert.h"
#include "StovaneFollowSession.h"
#include "StovaneQuietProgressView.h"
#include "StovaneRunFollower.h"
#include "StovaneRunOutcome.h"

namespace {

using Clock = std::chrono::steady_clock;

bool isStopConfirmation(QarvErrorNumber number) {
  return number == QarvAlertConfirmStop || number == QarvAlertConfirmStopOptical;
}

}  // namespace

StovaneStopCommand::StovaneStopCommand(CLI::App& app) {
  command_ = app.add_subcommand("stop", "Stop the run going now (after confirming, as the engine asks)");
  command_->add_flag("--yes", yes_, "Confirm the stop without asking");
}

// Example: result 0 stops under QarvAlertConfirmStop but not under QarvAlertConfirmStopOptical,
// where only 1 stops.
bool StovaneStopCommand::answerStops(QarvErrorNumber alert, std::int64_t result) {
  return alert == QarvAlertConfirmStopOptical ? result == 1 : result != 1;
}

int StovaneStopCommand::execute(std::ostream& out, std::ostream& err) {
  const Paths paths(QarvDaemonCommunicationManager::daemonMode());
  QarvEngineUIController engine(paths, StovaneFollowSession::clientName("stop"));
  try {
    engine.stop();
    return confirmAndWait(engine, out, err);
  } catch (const MessagePortError& e) {
    return StovaneFollowSession::engineRequestFailed(e, err);
  }
}

int StovaneStopCommand::confirmAndWait(QarvEngineUIController& engine, std::ostream& out, std::ostream& err) {
  StovaneQuietProgressView view(out);
  StovaneAlertDialog dialog(engine, view);
  StovaneLineInput input(STDIN_FILENO);
  std::optional<bool> stops;
  // The engine has kConfirmationWait (30 s) to show its confirmation before the command gives up
  // with exit 1.
  Clock::time_point giveUp = Clock::now() + kConfirmationWait;
  for (;;) {
    std::optional<PlistDict> update;
    try {
      update = engine.update();
    } catch (const MessagePortError& e) {
      // NotFound or Broken means the engine process is gone, which counts as the end of the run.
      // Any other port error goes up to execute().
      if (e.reason() != MessagePortError::Reason::NotFound && e.reason() != MessagePortError::Reason::Broken) throw;
      out << (stops.value_or(false) ? "The run was stopped; the engine has ended.\n" : "The engine has ended.\n");
      return 0;
    }
    const StovaneRunProgress progress = update ? StovaneRunProgress::fromUpdate(*update) : StovaneRunProgress{};
    // A run that ends without asking, such as one still preparing, is finished here with exit 0.
    if (progress.ended()) {
      view.finish(StovaneRunOutcome::fromProgress(progress));
      return 0;
    }
    if (!stops) {
      std::optional<StovaneEngineAlert> alert = update ? StovaneEngineAlert::fromUpdate(*update) : std::nullopt;
      const bool wasShown = dialog.shown().has_value();
      // Alerts other than the two stop confirmations are passed as no alert, so only a stop
      // question is shown and answered.
      dialog.observe(alert && isStopConfirmation(alert->number()) ? alert : std::nullopt);
      // The dialog was shown and is now gone without an answer from here. So it was answered
      // elsewhere, and the command watches 5 s for the run to end.
      if (wasShown && !dialog.shown()) {
        stops = true;  // answered elsewhere: watch a little for the end
        giveUp = Clock::now() + kAnsweredElsewhereWait;
      } else if (dialog.shown()) {
        stops = decide(dialog, input);
        if (!stops && input.ended()) {
          err << "stovane: no answer on standard input; the engine still waits for one (see stovane follow)\n";
          return 1;
        }
        if (stops == false) {
          out << "The run goes on.\n";
          return 0;
        }
        // After a stop answered here there is no deadline, and the loop waits for the end.
        // `continue` skips the sleep because decide() already waited one poll interval for input.
        if (stops) giveUp = Clock::time_point::max();
        continue;
      }
    }
    // Answered elsewhere but no end within 5 s is read as "go on" (exit 0). Having never been
    // asked is exit 1.
    if (Clock::now() >= giveUp) {
      if (stops) {
        out << "The run goes on.\n";
        return 0;
      }
      err << "stovane: the engine did not ask to confirm the stop\n";
      return 1;
    }
    std::this_thread::sleep_for(StovaneRunFollower::kPollInterval);
  }
}

std::optional<bool> StovaneStopCommand::decide(StovaneAlertDialog& dialog, StovaneLineInput& input) {
  const QarvErrorNumber number = dialog.shown()->number();
  if (yes_) {
    // --yes sends the result that answerStops() counts as stopping: 1 for the disc-writing
    // confirmation, 0 for the other.
    dialog.answer({number == QarvAlertConfirmStopOptical ? 1 : 0, false});
    return true;
  }
  // Waits up to one poll interval for typed lines. The first line the dialog accepts gives the
  // answer, and lines it rejects are skipped.
  for (const std::string& line : input.waitForLines(StovaneRunFollower::kPollInterval))
    if (auto answer = dialog.reply(line)) return answerStops(number, answer->result);
  return std::nullopt;
}
