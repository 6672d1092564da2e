/*
 * Tests the open-item action against scripted alerts and against the engine's own alert object.
 * They check that only the answer zero succeeds, that a missing item fails before any alert is
 * raised, and that a real wait ends either on an answer from another thread or by running out on a
 * scaled clock.
 */
#include "QarvExecuteScriptOrAppObjectAction.h"

#include <gtest/gtest.h>

#include <thread>

#include "ActionTestHelpers.h"
#include "Clock.h"
#include "QarvBackupScript.h"
#include "QarvErrorConstants.h"
#include "QarvUtilAlert.h"

using action_test::item;
using action_test::ScriptedAlerts;

namespace {

TEST(ExecuteScriptOrAppAction, OnlyTheAnswerZeroSucceeds) {
  TestTempDir dir;
  writeTextFile(dir.file("prep.sh"), "#!/bin/sh\n");
  auto application = item(dir.file("prep.sh"));
  const std::string url = *application->copyURLString();
  // Covers zero, ordinary positive and negative statuses, the alert's own number and the three
  // reserved results; each non-zero answer is expected back as the exception's OS code.
  for (QarvAlertResult answer : {0, 5, -1, 30017, QarvAlertResultIgnored, QarvAlertResultDismissed,
                                 QarvAlertResultTimedOut}) {
    SCOPED_TRACE(answer);
    ScriptedAlerts alerts;
    alerts.answer = [answer](QarvErrorNumber, const PlistDict&) { return answer; };
    QarvExecuteScriptOrAppObjectAction action(application.get(), QarvErrorPreparationApplicationFailed, &alerts);
    EXPECT_EQ(action.getTypeId(), 1000);
    EXPECT_EQ(action.copyPropertyListValue().at("displayedMessage").string(), "Executing \"%1$@\"");

    if (answer == 0) {
      EXPECT_NO_THROW(action.run());
      EXPECT_FALSE(action.getError());
    } else {
      try {
        action.run();
        ADD_FAILURE() << "a failed item must end the run";
      } catch (const QarvCopyObjectException& failure) {
        EXPECT_EQ(failure.getQarvErrorCode(), QarvErrorPreparationApplicationFailed);
        EXPECT_TRUE(failure.isFatal());
        EXPECT_EQ(failure.getErrorDomain(), std::optional<std::string>(QarvNSOSStatusErrorDomain));
        EXPECT_EQ(failure.getOSErrorCode(), answer);
        ASSERT_TRUE(failure.getInfoDict());
        EXPECT_EQ(failure.getInfoDict()->at("ApplicationPath").string(), url);
      }
    }
    // Exactly one alert per run, whatever the answer, and its info holds only the item's URL.
    const std::vector<PlistDict> raised = alerts.raisedInfo(QarvAlertOpenItem);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], (PlistDict{{"itemURL", url}}));
  }
}

TEST(ExecuteScriptOrAppAction, AnItemThatIsNotThereFailsWithoutAsking) {
  TestTempDir dir;
  // The file is never written, so the item has no URL and the action throws -43 without raising an
  // alert.
  auto missing = item(dir.file("gone.sh"));
  ScriptedAlerts alerts;
  alerts.answer = [](QarvErrorNumber, const PlistDict&) { return 0; };
  QarvExecuteScriptOrAppObjectAction action(missing.get(), QarvErrorPostExecutionApplicationFailed, &alerts);
  try {
    action.run();
    ADD_FAILURE() << "an item without URL cannot be opened";
  } catch (const QarvCopyObjectException& failure) {
    EXPECT_EQ(failure.getQarvErrorCode(), QarvErrorPostExecutionApplicationFailed);
    EXPECT_EQ(failure.getErrorDomain(), std::optional<std::string>(QarvNSOSStatusErrorDomain));
    EXPECT_EQ(failure.getOSErrorCode(), -43);
  }
  EXPECT_TRUE(alerts.raisedInfo(QarvAlertOpenItem).empty());
}

// Through the engine's own alerts: the agent's answer arrives from the message thread, and an
// hour without one runs out on the shared clock.
TEST(ExecuteScriptOrAppAction, WaitsForTheAgentThroughTheRunsAlerts) {
  TestTempDir dir;
  writeTextFile(dir.file("post.sh"), "#!/bin/sh\n");
  QarvBackupScript script("Applications");
  script.saveAs(dir.file("script.stovane"));
  // An hour lasts 36 s for the answer, and 0.36 s for the wait that runs out.
  const Clock patient(0.01);
  const Clock fast(0.0001);
  QarvUtilAlert alerts(script, {}, patient);
  QarvUtilAlert nobody(script, {}, fast);
  auto application = item(dir.file("post.sh"));

  QarvExecuteScriptOrAppObjectAction answered(application.get(), QarvErrorPostExecutionApplicationFailed, &alerts);
  // Plays the agent: polls until an alert is shown, then answers zero for that alert's uuid, while
  // run() blocks on the test thread.
  std::thread agent([&] {
    for (;;) {
      if (std::optional<PlistDict> shown = alerts.currentAlertPropertyList()) {
        EXPECT_TRUE(alerts.answerFromInterface(0, false, shown->at("uuid").string()));
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_NO_THROW(answered.run());
  agent.join();

  // This object uses the fast clock and is never answered, so the hour runs out after about 0.36 s
  // and the failure carries the timed-out result.
  QarvExecuteScriptOrAppObjectAction unanswered(application.get(), QarvErrorPostExecutionApplicationFailed, &nobody);
  try {
    unanswered.run();
    ADD_FAILURE() << "nobody carried the item out";
  } catch (const QarvCopyObjectException& failure) {
    EXPECT_EQ(failure.getOSErrorCode(), QarvAlertResultTimedOut);
  }
  // Once the wait has run out, no alert is left on show.
  EXPECT_FALSE(nobody.currentAlertPropertyList());
}

}  // namespace
