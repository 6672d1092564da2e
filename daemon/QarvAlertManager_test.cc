// The alert manager in one process, on this thread's run loop: errors handed in by a worker thread
// while the main thread reads the same preferences.

#include "QarvAlertManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "QarvDaemonEnvironment.h"
#include "QarvDaemonPreferencesManager.h"
#include "ScopedEnv.h"
#include "SystemLog.h"
#include "TestSupport.h"

namespace {

using std::chrono::milliseconds;
constexpr uid_t kUser = 4321;

TEST(QarvAlertManager, ErrorsFromAWorkerThreadAreQueuedOnTheMainThreadWithoutDuplicates) {
  TestTempDir root;
  ScopedEnv env;
  env.set("STOVANE_ROOT", root.path())
      .set("STOVANE_LOG_FILE", root.file("log"))
      .set("STOVANE_CONSOLE_USER_FILE", root.file("console"));
  writeTextFile(root.file("console"), std::to_string(kUser));
  SystemLog::configure("StovaneDaemon", SystemLog::Destination::Stderr);
  Paths paths(Paths::Mode::User);
  paths.createFolders();
  RunLoop loop;
  QarvDaemonEnvironment environment(loop, paths);
  auto* preferences = QarvDaemonManager::sharedInstance<QarvDaemonPreferencesManager>();
  auto* alerts = QarvDaemonManager::sharedInstance<QarvAlertManager>();
  ASSERT_TRUE(preferences && alerts);

  constexpr int kDistinct = 50;
  std::atomic<bool> handedIn{false};
  std::thread worker([alerts, &handedIn] {
    for (int i = 0; i < 2 * kDistinct; ++i)
      alerts->displayError(QarvError::errorWithNumber(QarvMessageRunFailed, {{"run", i % kDistinct}}), kUser);
    handedIn = true;
  });
  auto queued = [&]() -> std::size_t {
    const PlistValue* errors = PlistValue(preferences->preferencesForUser(kUser)).find("Errors");
    return errors && errors->isArray() ? errors->array().size() : 0;
  };
  // The main thread serves the loop (and reads the user's entry) while the worker hands errors in.
  const bool settled = loop.runUntil([&] { return handedIn && queued() == kDistinct; }, milliseconds(5000));
  worker.join();
  ASSERT_TRUE(settled) << queued();
  loop.runOnce(milliseconds(50));
  EXPECT_EQ(queued(), static_cast<std::size_t>(kDistinct)) << "an error was queued twice";
  const PlistArray& errors = preferences->preferencesForUser(kUser).at("Errors").array();
  EXPECT_EQ(errors.front(), QarvError::errorWithNumber(QarvMessageRunFailed, {{"run", 0}}).toPlist());

  struct stat st {};
  ASSERT_EQ(stat(paths.agentSignal().c_str(), &st), 0) << "the user at the console has no agent started";
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
