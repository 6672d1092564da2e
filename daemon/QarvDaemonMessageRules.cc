/*
 * Maps each catalogue number to one of four sender scopes, and turns a scope into the PeerRule the
 * port checks against a request's credentials. The port manager calls scopeOf for every candidate
 * number and ruleFor once per number at start-up. The engine scopes keep a pid check that runs at
 * request time, so the rule built once follows later changes to the set of trusted engine pids.
 */
#include "QarvDaemonMessageRules.h"

#include <map>

#include "QarvDaemonMessage.h"

std::optional<QarvDaemonMessageRules::Scope> QarvDaemonMessageRules::scopeOf(std::int32_t messageId) {
  // Built once on first call and read-only afterwards.
  static const std::map<std::int32_t, Scope> scopes = {
      {kQarvMsgPreferences, Scope::OwnScope},
      {kQarvMsgSetPreferences, Scope::OwnScope},
      {kQarvMsgLaunchScript, Scope::OwnScope},
      {kQarvMsgLaunchScriptWithoutTaskManager, Scope::OwnScope},
      {kQarvMsgLaunchPreview, Scope::OwnScope},
      {kQarvMsgConfirmLaunchScriptAsRoot, Scope::OwnScope},
      {kQarvMsgCanRunScript, Scope::Anyone},
      {kQarvMsgKillCurrentScript, Scope::OwnScope},
      {kQarvMsgIsScheduled, Scope::OwnScope},
      {kQarvMsgNextScheduledScripts, Scope::OwnScope},
      {kQarvMsgPing, Scope::Anyone},
      {kQarvMsgCancelLastScript, Scope::OwnScope},
      {kQarvMsgStartScript, Scope::Engine},
      {kQarvMsgAddLogEntry, Scope::Engine},
      {kQarvMsgStopScriptWithResults, Scope::Engine},
      {kQarvMsgSleepComputer, Scope::EngineOrRoot},
      {kQarvMsgShutdownComputer, Scope::EngineOrRoot},
      {kQarvMsgSetRunAsRootWithoutPassword, Scope::OwnScope},
      {kQarvMsgCanRunAsRootWithoutPassword, Scope::OwnScope},
      {kQarvMsgSetNotRunAsRootWithoutPassword, Scope::OwnScope},
      {kQarvMsgLaunchRestoreServer, Scope::OwnScope},
      {kQarvMsgSaveCurrentScriptExecution, Scope::Engine},
      {kQarvMsgLaunchScriptAfterCurrent, Scope::Engine},
      {kQarvMsgSetLumbrelEnabled, Scope::OwnScope},
      {kQarvMsgIsLumbrelEnabled, Scope::Anyone},
      {kQarvMsgConfirmLaunchScheduledScript, Scope::OwnScope},
      {kQarvMsgLaunchAlert, Scope::EngineOrRoot},
      {kQarvMsgUidHavingErrors, Scope::Anyone},
      {kQarvMsgIsTcxEnabled, Scope::Anyone},
      {kQarvMsgNextError, Scope::OwnScope},
      {kQarvMsgSetReminder, Scope::OwnScope},
      {kQarvMsgRunLogs, Scope::OwnScope},
      {kQarvMsgRunLog, Scope::OwnScope},
      {kQarvMsgRunRecord, Scope::OwnScope},
      {kQarvMsgCheckMailSettings, Scope::OwnScope},
      // Opening is judged by the handler: the sender must be a run or restore server of this daemon.
      {kQarvMsgSealScriptSecret, Scope::OwnScope},
      {kQarvMsgOpenScriptSecret, Scope::OwnScope},
  };
  auto found = scopes.find(messageId);
  // Nothing means outside the catalogue: the port manager binds no handler and setObserver refuses
  // the number.
  if (found == scopes.end()) return std::nullopt;
  return found->second;
}

PeerRule QarvDaemonMessageRules::ruleFor(Scope scope, EngineCheck isEngine) {
  switch (scope) {
    case Scope::Anyone:
      return PeerRule::anyone();
    case Scope::OwnScope:
      // The rule admits every sender; keeping the work to what the sender owns is left to each
      // handler.
      return PeerRule::custom("any user, for what the user owns", [](const PeerCredentials&) { return true; });
    case Scope::Engine:
      // The check is copied into the rule and called with the sender's pid on each request.
      return PeerRule::custom("engines started by this daemon",
                              [isEngine](const PeerCredentials& peer) { return isEngine(peer.pid); });
    case Scope::EngineOrRoot:
      return PeerRule::custom("engines started by this daemon and root", [isEngine](const PeerCredentials& peer) {
        // Root passes by uid 0 whatever its pid; anyone else must be a trusted engine pid.
        return peer.uid == 0 || isEngine(peer.pid);
      });
  }
  // Reached only for a Scope value outside the four enumerators, which then gets the root-only
  // rule.
  return PeerRule::rootOnly();
}
