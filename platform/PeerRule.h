#pragma once
// A rule on a peer's kernel credentials: who may send a given message or post to an observer.
// Rules are values; permits() is called on the thread that owns the port or observer.

#include <sys/types.h>

#include <functional>
#include <string>

#include "PeerCredentials.h"

class PeerRule {
 public:
  using Predicate = std::function<bool(const PeerCredentials&)>;

  static PeerRule anyone();
  static PeerRule rootOnly();
  // "Same user" means the effective uid this process has when the rule is made.
  static PeerRule sameUser();
  static PeerRule rootOrSameUser();
  static PeerRule processId(pid_t pid);
  static PeerRule custom(std::string description, Predicate predicate);

  bool permits(const PeerCredentials& peer) const { return predicate_(peer); }
  // A short text for log lines ("root only", "pid 1234").
  const std::string& description() const { return description_; }

 private:
  PeerRule(std::string description, Predicate predicate);

  std::string description_;
  Predicate predicate_;
};
