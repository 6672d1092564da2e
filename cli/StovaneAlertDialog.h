#pragma once
// The conversation about the engine's current alert: shows each new alert once (its question, its
// details and its buttons) through the progress view, notes when an alert went away without an
// answer from here (answered elsewhere, withdrawn or timed out), and sends the user's answer with the
// alert's "uuid", so that the engine can tell which showing it answers. An alert the agent answers
// (StovaneEngineAlert::leftToAgent) is only shown as what the run waits for; typed lines never
// answer it.
// Owns nothing; the follower's thread. reply() throws MessagePortError when the engine is gone.

#include <optional>
#include <string>

#include "QarvEngineUIController.h"
#include "StovaneEngineAlert.h"
#include "StovaneProgressView.h"

class StovaneAlertDialog {
 public:
  StovaneAlertDialog(QarvEngineUIController& engine, StovaneProgressView& view) : engine_(engine), view_(view) {}

  // The alert of the latest update (or none).
  void observe(const std::optional<StovaneEngineAlert>& alert);
  // A line the user typed. With an alert shown and a line that names one of its buttons, sends
  // the answer and returns it; otherwise says what is expected and returns nothing.
  std::optional<StovaneEngineAlert::Answer> reply(const std::string& line);
  // Sends an answer to the alert shown without asking the user.
  void answer(const StovaneEngineAlert::Answer& answer);

  const std::optional<StovaneEngineAlert>& shown() const { return shown_; }

 private:
  QarvEngineUIController& engine_;
  StovaneProgressView& view_;
  std::optional<StovaneEngineAlert> shown_;
  bool answered_ = false;
};
