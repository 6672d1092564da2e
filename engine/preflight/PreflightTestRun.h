#pragma once
// Everything a comparison and the copy of its plan need around them in a test: the statistics,
// the run's flags, the action queue, a messenger and the comparison's context. One per run; a
// process makes one run at a time, as the engine does.

#include "MessengerTestHelpers.h"
#include "QarvActionQueue.h"
#include "QarvCopyObject.h"
#include "QarvHardLinkRegistry.h"
#include "QarvPreflightContext.h"
#include "QarvUtilStatistics.h"
#include "TestRunControl.h"

struct PreflightTestRun {
  PreflightTestRun() {
    QarvFSObjectInfoClearHardLinkCorrespondance();
    context.createSourceSubfolders = false;
  }

  // Serves the planned actions, writing into `destination`.
  void copyInto(const QarvFSObjectRef& destination) {
    QarvCopyObject copy({queue, *reporter, *reporter, statistics, flags, destination, nullptr, nullptr, nullptr, ""});
    copy.run();
  }

  QarvUtilStatistics statistics;
  TestRunControl flags;
  QarvActionQueue queue;
  messenger_test::TestMessenger reporter{statistics};
  QarvPreflightContext context{queue, flags, &statistics,
                               [this](QarvObjectAction& action) { reporter->sendPreflightAction(action); }};
};
