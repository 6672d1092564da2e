/*
 * Tracks the engine's current alert across updates. observe() writes a newly shown alert once and
 * notes when an unanswered one disappears. reply() and answer() send the chosen answer tagged with
 * the shown alert's uuid, then mark it answered so later lines are refused.
 */
#include "StovaneAlertDialog.h"

#include <chrono>

namespace {

double nowUnixSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

void StovaneAlertDialog::observe(const std::optional<StovaneEngineAlert>& alert) {
  // The same showing seen again in a later update changes nothing, so its description is written
  // only once.
  if (alert && shown_ && alert->sameShowing(*shown_)) return;
  if (shown_ && !answered_) {
    view_.setAsking(false);
    view_.note("(The question was answered elsewhere or withdrawn.)");
  }
  shown_ = alert;
  answered_ = false;
  if (!shown_) return;
  view_.note(shown_->describe(nowUnixSeconds()));
  // The agent answers such an alert once it has run the item: there is nothing to ask here.
  if (shown_->leftToAgent())
    answered_ = true;
  else
    view_.setAsking(true);
}

std::optional<StovaneEngineAlert::Answer> StovaneAlertDialog::reply(const std::string& line) {
  // A line typed while nothing waits gets a note only when it holds more than spaces, tabs or
  // carriage returns; a blank line is ignored.
  if (!shown_ || answered_) {
    if (line.find_first_not_of(" \t\r") != std::string::npos) view_.note("(No question is waiting for an answer.)");
    return std::nullopt;
  }
  std::optional<StovaneEngineAlert::Answer> chosen = shown_->parseAnswer(line);
  // A line that names none of the buttons writes the question again, so the choices are shown once
  // more.
  if (!chosen) {
    view_.note(shown_->describe(nowUnixSeconds()));
    return std::nullopt;
  }
  answer(*chosen);
  return chosen;
}

void StovaneAlertDialog::answer(const StovaneEngineAlert::Answer& chosen) {
  if (!shown_) return;
  engine_.answerAlert(chosen.result, chosen.ignore, shown_->uuid());
  answered_ = true;
  view_.setAsking(false);
}
