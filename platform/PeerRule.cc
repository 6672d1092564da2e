/*
 * Builds each rule from a description for log lines and a predicate on kernel credentials. The
 * rules that mention this user capture geteuid() once, when the rule is made, so a later uid
 * change of this process does not alter them.
 */
#include "PeerRule.h"

#include <unistd.h>

PeerRule::PeerRule(std::string description, Predicate predicate)
    : description_(std::move(description)), predicate_(std::move(predicate)) {}

PeerRule PeerRule::anyone() {
  return PeerRule("anyone", [](const PeerCredentials&) { return true; });
}

PeerRule PeerRule::rootOnly() {
  return PeerRule("root only", [](const PeerCredentials& peer) { return peer.uid == 0; });
}

PeerRule PeerRule::sameUser() {
  uid_t self = geteuid();
  return PeerRule("uid " + std::to_string(self), [self](const PeerCredentials& peer) { return peer.uid == self; });
}

PeerRule PeerRule::rootOrSameUser() {
  uid_t self = geteuid();
  return PeerRule("root or uid " + std::to_string(self),
                  [self](const PeerCredentials& peer) { return peer.uid == 0 || peer.uid == self; });
}

PeerRule PeerRule::processId(pid_t pid) {
  return PeerRule("pid " + std::to_string(pid), [pid](const PeerCredentials& peer) { return peer.pid == pid; });
}

// The description is shown as given in log lines.
PeerRule PeerRule::custom(std::string description, Predicate predicate) {
  return PeerRule(std::move(description), std::move(predicate));
}
