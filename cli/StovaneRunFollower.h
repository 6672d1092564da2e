#pragma once
// Follows a running engine to the end of its run: registers at the engine's port, polls its update,
// shows each one, carries on the conversation about the engine's alerts with the user's typed
// answers, and returns how the run ended. When the engine's port is not there yet (the daemon is
// still starting it) it waits as long as `runGoing` says a run is going; a port that answers no
// update ends the following once `runGoing` no longer holds.
// Owns nothing; the command line's thread. Throws MessagePortError when the port is served by an
// untrusted process or breaks the protocol.

#include <chrono>
#include <functional>
#include <optional>

#include "MessagePortError.h"
#include "QarvEngineUIController.h"
#include "StovaneAlertDialog.h"
#include "StovaneLineInput.h"
#include "StovaneProgressView.h"
#include "StovaneRateMeter.h"
#include "StovaneRunOutcome.h"

class StovaneRunFollower {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{100};

  StovaneRunFollower(QarvEngineUIController& engine, StovaneProgressView& view, StovaneLineInput& input,
                     std::function<bool()> runGoing);

  // Whether a request failed because the engine's port is gone (the run is over).
  static bool engineGone(const MessagePortError& failure);

  // Nothing when no engine served its port while `runGoing` held; else the outcome of the run.
  std::optional<StovaneRunOutcome> follow();
  // What the last update said.
  const StovaneRunProgress& last() const { return last_; }

 private:
  // Fetches and shows one update into last_; false when the engine is gone.
  bool pollOnce();
  bool waitForEngine();

  QarvEngineUIController& engine_;
  StovaneProgressView& view_;
  StovaneLineInput& input_;
  std::function<bool()> runGoing_;
  StovaneAlertDialog dialog_;
  StovaneRateMeter meter_;
  StovaneRunProgress last_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};
