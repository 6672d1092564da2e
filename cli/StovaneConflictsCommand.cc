/*
 * Provides the "conflicts" subcommand: it attaches to the engine of the daemon's running
 * synchronisation and follows its updates until the run ends. Conflict alerts are answered either
 * at once with the --answer word or by a dialog fed with lines from standard input. execute first
 * retries the engine while its port is not found and the daemon still reports a run.
 * answerUntilTheEnd then loops: it reads an update, stops when the run ends or the engine is gone,
 * answers or shows the conflict, and waits up to one poll interval for input. Answers given either
 * way are counted.
 */
#include "StovaneConflictsCommand.h"

#include <unistd.h>

#include <ostream>
#include <thread>

#include "MessagePortError.h"
#include "Paths.h"
#include "QarvDaemonCommunicationManager.h"
#include "QarvEngineUIController.h"
#include "QarvErrorNumber.h"
#include "StovaneAlertDialog.h"
#include "StovaneCheckedOption.h"
#include "StovaneConflict.h"
#include "StovaneFollowSession.h"
#include "StovaneLineInput.h"
#include "StovaneLineProgressView.h"
#include "StovaneRunFollower.h"
#include "StovaneRunProgress.h"

namespace {

// Throwing with the list of accepted words lets the option check show them to the user.
void checkAnswerWord(const std::string& word) {
  if (!StovaneConflict::answerFromWord(word))
    throw std::invalid_argument("\"" + word + "\": answer with " + StovaneConflict::answerWords());
}

}  // namespace

StovaneConflictsCommand::StovaneConflictsCommand(CLI::App& app) {
  command_ = app.add_subcommand(
      "conflicts",
      "Show the conflicts the running synchronisation asks about and answer each with one word:\n"
      "  source, dest        keep the source's or the destination's version of this item\n"
      "  source-all, dest-all, newer-all, older-all\n"
      "                      keep that version of this and every later conflict\n"
      "  later               leave this and every later conflict undecided (the next run asks again)");
  // Checked while parsing, so by execute answer_ is empty or a known word.
  command_->add_option("--answer", answer_, "Give this answer to every conflict that comes until the run ends")
      ->check(checkedBy(checkAnswerWord, StovaneConflict::answerWords()));
}

int StovaneConflictsCommand::execute(std::ostream& out, std::ostream& err) {
  const Paths paths(QarvDaemonCommunicationManager::daemonMode());
  QarvEngineUIController engine(paths, StovaneFollowSession::clientName("conflicts"));
  QarvDaemonCommunicationManager daemon(paths);
  // The daemon may be starting the run's engine still: wait for it while the daemon says a run is going.
  for (;;) {
    try {
      engine.update();
      break;
    } catch (const MessagePortError& e) {
      // Any other error, or a port not found while no run is going, ends the command with the
      // failure.
      if (e.reason() != MessagePortError::Reason::NotFound || !StovaneFollowSession::runGoing(daemon))
        return StovaneFollowSession::engineRequestFailed(e, err);
    }
    std::this_thread::sleep_for(StovaneRunFollower::kPollInterval);
  }
  try {
    answerUntilTheEnd(engine, out);
  } catch (const MessagePortError& e) {
    err << "stovane: cannot reach the engine: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

void StovaneConflictsCommand::answerUntilTheEnd(QarvEngineUIController& engine, std::ostream& out) {
  // Because the option was checked, a non-empty answer_ always parses to a number.
  const std::optional<std::int64_t> preset =
      answer_.empty() ? std::nullopt : StovaneConflict::answerFromWord(answer_);
  StovaneLineProgressView view(out);
  StovaneAlertDialog dialog(engine, view);
  StovaneLineInput input(STDIN_FILENO);
  std::optional<StovaneEngineAlert> answered;
  unsigned count = 0;
  for (;;) {
    std::optional<PlistDict> update;
    try {
      update = engine.update();
    } catch (const MessagePortError& e) {
      if (StovaneRunFollower::engineGone(e)) break;
      // A timeout only means no update this round; the loop goes on to read input.
      if (e.reason() != MessagePortError::Reason::Timeout) throw;
    }
    if (update) {
      if (StovaneRunProgress::fromUpdate(*update).ended()) break;
      std::optional<StovaneEngineAlert> alert = StovaneEngineAlert::fromUpdate(*update);
      // Other alerts are dropped, so the dialog is given nothing for them.
      if (alert && alert->number() != QarvAlertConflict) alert.reset();
      // The same alert can come in later updates while the engine waits; comparing with the last
      // answered one keeps each showing answered once.
      if (preset && alert && !(answered && alert->sameShowing(*answered))) {
        const std::optional<StovaneConflict> conflict = StovaneConflict::fromAlert(alert->error());
        try {
          engine.answerAlert(*preset, false, alert->uuid());
        } catch (const MessagePortError& e) {
          if (StovaneRunFollower::engineGone(e)) break;
          throw;
        }
        answered = alert;
        ++count;
        out << "Answered " << StovaneConflict::wordOfAnswer(*preset) << ": " << conflict->itemPath() << "\n"
            << std::flush;
      } else if (!preset) {
        // Without a preset, each update's conflict, or nothing, goes to the dialog.
        dialog.observe(alert);
      }
    }
    // Waiting on standard input for up to one poll interval also paces the loop.
    for (const std::string& line : input.waitForLines(StovaneRunFollower::kPollInterval)) {
      try {
        if (std::optional<StovaneEngineAlert::Answer> chosen = dialog.reply(line)) ++count;
      } catch (const MessagePortError& e) {
        // A gone engine is not an error here; the next update ends the loop.
        if (!StovaneRunFollower::engineGone(e)) throw;
      }
    }
  }
  out << "The run ended; " << count << (count == 1 ? " conflict" : " conflicts") << " answered here.\n";
}
