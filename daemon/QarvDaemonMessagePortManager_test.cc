// The manager registry and the port manager's dispatch, in one process: the port is served on
// this thread's run loop while a client thread sends requests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>

#include "MessagePortClient.h"
#include "QarvDaemonEnvironment.h"
#include "QarvDaemonMessagePortManager.h"
#include "ScopedEnv.h"
#include "SystemLog.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;

// Fails its first initManager and succeeds from the second on, counting calls in a static that
// lives across calls.
class FlakyManager : public QarvDaemonManager {
 public:
  static inline int attempts = 0;

 private:
  friend class QarvDaemonManager;
  FlakyManager() = default;
  bool initManager() override { return ++attempts >= 2; }
};

class OtherManager : public QarvDaemonManager {
 private:
  friend class QarvDaemonManager;
  OtherManager() = default;
  bool initManager() override { return true; }
};

// allManagers counts every manager made so far in the process, so the expected 2 assumes no other
// test made a manager earlier.
TEST(QarvDaemonManager, OneInstancePerClassAndFailedStartsAreRetried) {
  // First call: attempts becomes 1, start fails, nothing is recorded, nullptr. Second: attempts 2,
  // recorded. Third: found in the registry without calling initManager, so attempts stays 2.
  EXPECT_EQ(QarvDaemonManager::sharedInstance<FlakyManager>(), nullptr);
  FlakyManager* made = QarvDaemonManager::sharedInstance<FlakyManager>();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(QarvDaemonManager::sharedInstance<FlakyManager>(), made);
  EXPECT_EQ(FlakyManager::attempts, 2);

  OtherManager* other = QarvDaemonManager::sharedInstance<OtherManager>();
  ASSERT_NE(other, nullptr);
  EXPECT_NE(static_cast<void*>(other), static_cast<void*>(made));
  EXPECT_EQ(QarvDaemonManager::allManagers().size(), 2u);
}

TEST(QarvDaemonMessagePortManager, HandlerFailureIsLoggedAndTheCallerGetsAnEmptyReply) {
  TestTempDir root;
  const std::string logFile = root.file("log");
  ScopedEnv env;
  env.set("STOVANE_ROOT", root.path()).set("STOVANE_LOG_FILE", logFile);
  SystemLog::configure("StovaneDaemon", SystemLog::Destination::Stderr);
  // User mode gives the socket mode 0600, and this process is its owner.
  Paths paths(Paths::Mode::User);
  paths.createFolders();
  RunLoop loop;
  QarvDaemonEnvironment environment(loop, paths);

  auto* port = QarvDaemonManager::sharedInstance<QarvDaemonMessagePortManager>();
  ASSERT_NE(port, nullptr);
  // Both numbers have the Anyone scope, so the test process passes the sender rule without being a
  // trusted engine.
  port->setObserver(kQarvMsgUidHavingErrors, [](const std::optional<PlistValue>&, const PeerCredentials&)
                                                 -> std::optional<PlistValue> { throw std::runtime_error("50% broken"); });
  port->setObserver(kQarvMsgIsTcxEnabled, [](const std::optional<PlistValue>& argument, const PeerCredentials& sender) {
    // Echo what the handler saw: no argument, and the caller's own pid.
    return std::optional<PlistValue>(PlistDict{{"hadArgument", argument.has_value()}, {"pid", sender.pid}});
  });

  // The client runs on another thread because the port is served only while this thread runs the
  // loop.
  auto answers = std::async(std::launch::async, [&] {
    MessagePortClient client(paths.runtimeFolder(), kQarvDaemonPortName);
    auto failed = client.sendRequest(kQarvMsgUidHavingErrors, std::nullopt, true, milliseconds(2000));
    auto echoed = client.sendRequest(kQarvMsgIsTcxEnabled, std::nullopt, true, milliseconds(2000));
    return std::make_pair(failed, echoed);
  });
  // Drives the loop until both replies have come, failing after 5 seconds.
  ASSERT_TRUE(loop.runUntil([&] { return answers.wait_for(milliseconds(0)) == std::future_status::ready; },
                            milliseconds(5000)));
  auto [failed, echoed] = answers.get();
  // The throwing handler gives an empty reply, and the next request on the same client is still
  // answered.
  EXPECT_FALSE(failed.has_value());
  ASSERT_TRUE(echoed.has_value());
  EXPECT_FALSE(echoed->find("hadArgument")->boolean());
  // The sender pid equals the test's own because the client thread is in this process.
  EXPECT_EQ(echoed->find("pid")->integer(), getpid());

  const std::string log = readTextFile(logFile);
  // The text comes from QarvDaemonExceptionReport, with the type name demangled.
  EXPECT_NE(log.find("An exception std::runtime_error occurs because 50% broken."), std::string::npos) << log;
  // Closes the port before the loop and folders it uses go out of scope; the manager itself stays
  // in the registry.
  port->closePort();
}

}  // namespace
