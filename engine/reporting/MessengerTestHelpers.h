#pragma once
// Helpers for tests that need the engine's real messenger: a messenger serving its port and
// posting its heartbeat in a private folder, for a saved script of its own, with the alerts it
// answers, waiting on `clock` (a fast one shortens their time-outs). Threads: built and destroyed on the test's thread; the messenger runs its own.
// Construction throws what the port and the script file throw.

#include <sys/stat.h>

#include <memory>
#include <string>

#include "MessagePortServer.h"
#include "QarvBackupScript.h"
#include "QarvEngineMessage.h"
#include "QarvUtilAlert.h"
#include "QarvUtilMessenging.h"
#include "RunLoop.h"
#include "TestSupport.h"

namespace messenger_test {

class TestMessenger {
 public:
  explicit TestMessenger(QarvUtilStatistics& statistics, const std::string& scriptName = "Messenger test",
                         const Clock& clock = Clock::shared())
      : script_(scriptName) {
    ::mkdir(dir_.file("notifications").c_str(), 01777);
    script_.saveAs(dir_.file("script.stovane"));
    alerts_ = std::make_unique<QarvUtilAlert>(script_, nullptr, clock);
    auto loop = std::make_unique<RunLoop>();
    auto port = std::make_unique<MessagePortServer>(*loop, dir_.path(), kQarvEnginePortName, 0600);
    messenger_ = std::make_unique<QarvUtilMessenging>(QarvUtilMessengingParts{
        statistics, script_, *alerts_, std::move(loop), std::move(port), dir_.file("notifications")});
  }

  QarvUtilMessenging& operator*() { return *messenger_; }
  QarvUtilMessenging* operator->() { return messenger_.get(); }
  QarvUtilAlert& alerts() { return *alerts_; }
  QarvBackupScript& script() { return script_; }
  // The folder of the port's socket (a client's runtime folder).
  const std::string& folder() const { return dir_.path(); }
  std::string notificationFolder() const { return dir_.file("notifications"); }

 private:
  TestTempDir dir_;
  QarvBackupScript script_;
  std::unique_ptr<QarvUtilAlert> alerts_;
  std::unique_ptr<QarvUtilMessenging> messenger_;
};

}  // namespace messenger_test
