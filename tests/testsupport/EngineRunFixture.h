#pragma once
// Test-only: a private system-mode install for runs of the real engine: STOVANE_ROOT in a
// temporary folder, its paths made, a stand-in for the daemon's port and an empty "source"
// folder; the engine's log is shown when a test fails. Header-only, as RunDaemonStandIn is.
//
// Threads: the test's. Throws what its parts throw when the folders or the port cannot be made.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <memory>

#include "Paths.h"
#include "RunDaemonStandIn.h"
#include "ScopedEnv.h"
#include "TestSupport.h"

class EngineRunFixture : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("STOVANE_ROOT", root_.path()).set("STOVANE_MODE", "system");
    paths_ = std::make_unique<Paths>(Paths::Mode::System);
    paths_->createFolders();
    chmod(root_.path().c_str(), 0755);
    daemon_ = std::make_unique<RunDaemonStandIn>(*paths_);
    std::filesystem::create_directories(root_.file("source"));
  }

  void TearDown() override {
    if (HasFailure() && std::filesystem::exists(root_.file("engine.log")))
      std::cerr << readTextFile(root_.file("engine.log"));
  }

  TestTempDir root_;
  ScopedEnv env_;
  std::unique_ptr<Paths> paths_;
  std::unique_ptr<RunDaemonStandIn> daemon_;
};
