/*
 * Tests QarvUtilAlert on a saved script, with each test driving the alerts from two or more
 * threads. One thread blocks in waitForAlert or displays an alert with displayWithCallback, and
 * another finds it through currentAlertPropertyList and then answers, dismisses or ignores it. The
 * tests check the value the waiter gets, what stays current afterwards, and that an ignore answer
 * is written to the script file. The last test repeats a stop-versus-answer race many times to
 * show that each answer reaches only the alert it names.
 */
#include "QarvUtilAlert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "QarvBackupScript.h"
#include "QarvScript.h"
#include "TestSupport.h"

namespace {

constexpr QarvErrorNumber kQuestion = QarvAlertManyDeletions;
constexpr QarvErrorNumber kStopConfirmation = QarvAlertConfirmStop;

// Alerts for a saved script, on a clock that makes a minute last 60 ms.
class UtilAlertTest : public testing::Test {
 protected:
  UtilAlertTest() : script_("Alerts") {
    // The script must already have a file, because the ignore test reloads that file to find the
    // ignored code.
    script_.saveAs(dir_.file("script.stovane"));
    // alerts_ is declared last, so it is destroyed before the script and clock it is built on.
    alerts_ = std::make_unique<QarvUtilAlert>(script_, nullptr, clock_);
  }

  // The uuid of the current alert once it is the one of `number`.
  std::string waitUntilCurrent(QarvErrorNumber number, const std::string& notUUID = "") {
    // Spins with no time limit, so a test hangs here if the alert never appears. notUUID lets a
    // caller skip an alert that is still current, such as the warning in the race test.
    for (;;) {
      if (std::optional<PlistDict> current = alerts_->currentAlertPropertyList()) {
        const std::string uuid = current->at("uuid").string();
        if (uuid != notUUID && QarvError::fromPlist(current->at("errorData")).code() == number) return uuid;
      }
      std::this_thread::yield();
    }
  }

  TestTempDir dir_;
  Clock clock_{0.001};
  QarvBackupScript script_;
  std::unique_ptr<QarvUtilAlert> alerts_;
};

TEST_F(UtilAlertTest, WaitEndsWithAnswerOrTimeoutAndLeavesNoCurrentAlert) {
  // A timeout of 60 on this clock is about 60 ms of real time, so this wait ends unanswered. 60000
  // below is about 60 s, which is long enough for the other thread to answer.
  EXPECT_EQ(alerts_->waitForAlert(kQuestion, {}, 60), QarvAlertResultTimedOut);
  EXPECT_FALSE(alerts_->currentAlertPropertyList());

  std::thread answering([&] {
    waitUntilCurrent(kQuestion);
    EXPECT_TRUE(alerts_->answerCurrentAlertIf(kQuestion, 1));
  });
  EXPECT_EQ(alerts_->waitForAlert(kQuestion, {}, 60000), 1);
  answering.join();
  EXPECT_FALSE(alerts_->currentAlertPropertyList());
  // After a wait returns, answering by error number finds nothing to answer.
  EXPECT_FALSE(alerts_->answerCurrentAlertIf(kQuestion, 1)) << "nothing is current any more";
}

TEST_F(UtilAlertTest, WaitingAlertPublishesUuidAndDeadlineAndDismissWakesIt) {
  std::thread dismissing([&] {
    waitUntilCurrent(kQuestion);
    PlistDict shown = *alerts_->currentAlertPropertyList();
    // 36 characters is the length of a textual UUID with its hyphens.
    EXPECT_EQ(shown.at("uuid").string().size(), 36u);
    EXPECT_TRUE(shown.at("endDate").isDate());
    alerts_->dismissCurrentAlert();
  });
  EXPECT_EQ(alerts_->waitForAlert(kQuestion, {{"deletedRight", 3}}, 60000), QarvAlertResultDismissed);
  dismissing.join();
}

TEST_F(UtilAlertTest, IgnoreAnswerIsSavedInTheScriptAndLaterAlertsAreNotShown) {
  std::thread answering([&] {
    const std::string uuid = waitUntilCurrent(kQuestion);
    // The answer 0 is passed with the ignore flag set. The waiter still receives 0.
    EXPECT_TRUE(alerts_->answerFromInterface(0, true, uuid));
  });
  EXPECT_EQ(alerts_->waitForAlert(kQuestion, {}, 60000), 0);
  answering.join();

  EXPECT_TRUE(QarvScript::load(dir_.file("script.stovane"))->ignoredErrorCodesIndexes().contains(kQuestion));
  // Once the code is ignored, a wait returns QarvAlertResultIgnored at once, and
  // displayWithCallback refuses to show the alert.
  EXPECT_EQ(alerts_->waitForAlert(kQuestion, {}, 60000), QarvAlertResultIgnored);
  EXPECT_FALSE(alerts_->currentAlertPropertyList());
  EXPECT_FALSE(alerts_->displayWithCallback(kQuestion, [](QarvAlertResult) { ADD_FAILURE() << "ignored alert shown"; }));
  EXPECT_TRUE(alerts_->isIgnored(kQuestion));
}

TEST_F(UtilAlertTest, AnswerNamingAnotherAlertIsDropped) {
  ASSERT_TRUE(alerts_->displayWithCallback(kStopConfirmation, [](QarvAlertResult) {}));
  // An answer carrying a uuid other than the shown alert's is refused. An answer with no uuid goes
  // to whatever alert is current.
  EXPECT_FALSE(alerts_->answerFromInterface(1, false, std::string("00000000-0000-4000-8000-000000000000")));
  EXPECT_TRUE(alerts_->currentAlertPropertyList()) << "the stop confirmation still waits for its own answer";
  EXPECT_TRUE(alerts_->answerFromInterface(1, false, std::nullopt));
  EXPECT_FALSE(alerts_->currentAlertPropertyList());
}

// The user stops the run while the deletion warning waits: the stop dismisses the warning and
// shows its confirmation, while the answers to both alerts race in from the interface. Each
// answer reaches only its own alert: the warning never receives the confirmation's answer and the
// confirmation always receives its own.
TEST_F(UtilAlertTest, StopConfirmationRacingAWaitingAlertGetsOnlyItsOwnAnswer) {
  // Many rounds give the threads different interleavings. Each round must end with nothing
  // current, so the next round starts clean.
  for (int round = 0; round < 200; ++round) {
    // -1 marks a result that was never delivered.
    std::atomic<QarvAlertResult> warning{-1};
    std::atomic<QarvAlertResult> confirmation{-1};
    std::thread waiter([&] { warning = alerts_->waitForAlert(kQuestion, {}, 60000); });
    const std::string warningUUID = waitUntilCurrent(kQuestion);

    std::thread stopping([&] {
      alerts_->dismissCurrentAlert();
      alerts_->displayWithCallback(kStopConfirmation, [&](QarvAlertResult result) { confirmation = result; });
    });
    std::thread lateWarningAnswer([&] { alerts_->answerFromInterface(0, false, warningUUID); });
    std::thread confirmationAnswer([&] {
      const std::string uuid = waitUntilCurrent(kStopConfirmation, warningUUID);
      alerts_->answerFromInterface(1, false, uuid);
    });
    stopping.join();
    lateWarningAnswer.join();
    confirmationAnswer.join();
    waiter.join();

    // The late warning answer either lands before the dismissal (0) or after it, in which case the
    // warning was dismissed.
    ASSERT_TRUE(warning == 0 || warning == QarvAlertResultDismissed) << "round " << round << ": " << warning;
    ASSERT_EQ(confirmation, 1) << "round " << round;
    ASSERT_FALSE(alerts_->currentAlertPropertyList()) << "round " << round;
  }
}

}  // namespace
