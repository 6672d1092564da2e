#pragma once
// The restore server's process (StovaneEngine -r 1): its port "Zelkserver" in the per-user folder
// "<runtime>/restore-<uid>" (made 0700 when missing; refused when it is not the user's own and
// private), the requests of QarvRestoreMessage.h answered by the restore controller, and the run
// requests of QarvEngineMessage.h answered by the restore in progress. Only the server's own user
// is served, by the kernel's credentials of each request.
//
// The process ends with status 0 once its last client has gone and no restore is running (a
// restore under way ends first), on "terminate" once no restore is running, or when no client
// came within a minute of the start.
//
// Owns the loop, the port and the controller for the life of the process. Threads: serve() runs
// the loop on the calling (main) thread; restores run on threads of their own.

#include <chrono>
#include <memory>
#include <optional>

#include "PlistValue.h"

class MessagePortServer;
class Paths;
class QarvRestoreController;
class RunLoop;
struct MessageRequest;
struct PeerCredentials;

class QarvRestoreServer {
 public:
  static constexpr std::chrono::seconds kFirstClientWait{60};

  // Never returns once serving; answers 1 when the port cannot be made.
  static int serve(const Paths& paths);

 private:
  QarvRestoreServer(RunLoop& loop, std::unique_ptr<MessagePortServer> port);
  ~QarvRestoreServer();

  void registerHandlers();
  void connectionChanged(const PeerCredentials& peer, bool opened);
  void restoreEnded();
  // Ends the process when nothing is left to do; on the loop's thread.
  void endIfIdle();

  std::optional<PlistValue> selectScript(const MessageRequest& request);
  std::optional<PlistValue> dates(const MessageRequest& request);
  std::optional<PlistValue> selectDate(const MessageRequest& request);
  std::optional<PlistValue> rootItem(const MessageRequest& request);
  std::optional<PlistValue> itemAtPath(const MessageRequest& request);
  std::optional<PlistValue> content(const MessageRequest& request);
  std::optional<PlistValue> filter(const MessageRequest& request);
  std::optional<PlistValue> startRestore(const MessageRequest& request);
  std::optional<PlistValue> terminate(const MessageRequest& request);

  RunLoop& loop_;
  std::unique_ptr<MessagePortServer> port_;
  std::unique_ptr<QarvRestoreController> controller_;
  int clients_ = 0;
  bool everServed_ = false;
  bool terminating_ = false;
};
