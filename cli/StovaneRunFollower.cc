#include "StovaneRunFollower.h"

#include <thread>

#include "MessagePortError.h"

bool StovaneRunFollower::engineGone(const MessagePortError& e) {
  using Reason = MessagePortError::Reason;
  return e.reason() == Reason::NotFound || e.reason() == Reason::Broken;
}

StovaneRunFollower::StovaneRunFollower(QarvEngineUIController& engine, StovaneProgressView& view,
                                       StovaneLineInput& input, std::function<bool()> runGoing)
    : engine_(engine), view_(view), input_(input), runGoing_(std::move(runGoing)), dialog_(engine, view) {}

std::optional<StovaneRunOutcome> StovaneRunFollower::follow() {
  if (!waitForEngine()) return std::nullopt;
  for (;;) {
    // A stop is published as "stopped" and then as failed with its error: the follower waits for
    // the last state, or takes the stop as the end when the engine is gone meanwhile.
    using State = StovaneRunProgress::State;
    const bool stopSeen = last_.state == State::Stopped;
    if (!pollOnce())
      return stopSeen ? StovaneRunOutcome::fromProgress(last_) : StovaneRunOutcome::unknown(last_.itemErrors);
    if (last_.ended() && last_.state != State::Stopped) return StovaneRunOutcome::fromProgress(last_);
    for (const std::string& line : input_.waitForLines(kPollInterval)) {
      try {
        dialog_.reply(line);
      } catch (const MessagePortError& e) {
        if (!engineGone(e)) throw;
      }
    }
  }
}

bool StovaneRunFollower::waitForEngine() {
  for (;;) {
    try {
      engine_.registerClient();
      return true;
    } catch (const MessagePortError& e) {
      if (e.reason() != MessagePortError::Reason::NotFound) throw;
    }
    if (!runGoing_()) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

bool StovaneRunFollower::pollOnce() {
  std::optional<PlistDict> update;
  try {
    update = engine_.update();
  } catch (const MessagePortError& e) {
    if (engineGone(e)) return false;
    if (e.reason() == MessagePortError::Reason::Timeout) return true;  // a busy engine: ask again
    throw;
  }
  // No update: one the engine could not encode (ask again), or a port that serves no run any
  // more (a restore server between restores).
  if (!update) return runGoing_();
  last_ = StovaneRunProgress::fromUpdate(*update);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  meter_.add(seconds, last_.bytesDone, last_.fraction);
  view_.show(*update, last_, meter_);
  dialog_.observe(StovaneEngineAlert::fromUpdate(*update));
  return true;
}
