/*
 * Checks that terminateAll() signals only children that hold a live registration, using three
 * 30-second sleepers.
 */
#include "QarvRunChildProcesses.h"

#include <gtest/gtest.h>

#include <csignal>

#include "ChildProcess.h"

using namespace std::chrono_literals;

namespace {

ChildProcess sleeper() {
  ChildProcess::Options options;
  options.argv = {"/bin/sleep", "30"};
  return ChildProcess::start(options);
}

TEST(QarvRunChildProcessesTest, TerminatesRegisteredChildrenOnly) {
  ChildProcess registered = sleeper();
  ChildProcess finished = sleeper();
  ChildProcess other = sleeper();
  QarvRunChildProcesses::Registration kept = QarvRunChildProcesses::add(registered);
  { QarvRunChildProcesses::Registration released = QarvRunChildProcesses::add(finished); }

  QarvRunChildProcesses::terminateAll();

  EXPECT_EQ(registered.wait().signal, SIGTERM);
  // An empty waitFor() result means the child is still running, unsignalled.
  EXPECT_FALSE(finished.waitFor(100ms).has_value());
  EXPECT_FALSE(other.waitFor(1ms).has_value());
}

}  // namespace
