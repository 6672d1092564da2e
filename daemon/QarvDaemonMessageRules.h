#pragma once
// Who may send each message of the daemon's catalogue, judged by the sender's kernel credentials.
// Every catalogue number has a rule from the start, also those whose handler a manager registers
// later, so no message is ever open to everybody by omission.
//
//   anyone        liveness and public state (ping, whether the engine is free)
//   own scope     any user; the handler limits the work to what the sender owns (its own
//                 preferences, scripts it owns, a run it started)
//   engine        only an engine process that this daemon started (run start, log, results)
//   engine/root   an engine child of this daemon or root (after-run power requests, agent start)
//
// Threads: the daemon's main thread.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "PeerRule.h"

class QarvDaemonMessageRules {
 public:
  enum class Scope { Anyone, OwnScope, Engine, EngineOrRoot };

  // Tells whether a pid is an engine this daemon started and still supervises.
  using EngineCheck = std::function<bool(pid_t)>;

  // The scope of a catalogue number; nothing for numbers outside the catalogue.
  static std::optional<Scope> scopeOf(std::int32_t messageId);
  static PeerRule ruleFor(Scope scope, EngineCheck isEngine);
};
