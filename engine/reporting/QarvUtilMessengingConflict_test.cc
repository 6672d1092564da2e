#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "MessengerTestHelpers.h"
#include "QarvErrorConstants.h"
#include "QarvLocalFSObjectInfo.h"
#include "QarvUtilStatistics.h"
#include "TestSupport.h"

using messenger_test::TestMessenger;

namespace {

// A conflict between a real source file and a destination item that is missing.
class ConflictTest : public testing::Test {
 protected:
  ConflictTest() {
    std::ofstream(dir_.file("left")) << "changed";
    left_ = QarvLocalFSObjectInfo::createWithPath(dir_.file("left"));
    right_ = QarvLocalFSObjectInfo::createWithPathEvenIfMissing(dir_.file("right"));
  }

  // Asks about the conflict while another thread plays the user: it waits for alert 30001, keeps
  // what the alert carried in `shown` and answers `answer` (none: lets the alert run out).
  QarvConflictAnswer ask(TestMessenger& messenger, QarvConflictAnswer& choice, std::optional<QarvAlertResult> answer,
                         bool preview = false) {
    shown.reset();
    std::atomic<bool> done = false;
    std::thread user([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done && std::chrono::steady_clock::now() < deadline) {
        std::optional<PlistDict> current = messenger.alerts().currentAlertPropertyList();
        if (!current) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        QarvError error = QarvError::fromPlist(current->at("errorData"));
        EXPECT_EQ(error.code(), QarvAlertConflict);
        shown = error.userInfo();
        if (answer) messenger.alerts().answerFromInterface(*answer, false, current->at("uuid").string());
        return;
      }
    });
    QarvConflictAnswer given = messenger->handleConflict(left_.get(), right_.get(), choice, preview);
    done = true;
    user.join();
    return given;
  }

  TestTempDir dir_;
  QarvUtilStatistics statistics_;
  QarvFSObjectRef left_;
  QarvFSObjectRef right_;
  std::optional<PlistDict> shown;
};

#define EXPECT_ANSWER(answer, expectedCode, expectedUserChose) \
  do {                                                         \
    QarvConflictAnswer a = (answer);                           \
    EXPECT_EQ(a.code, expectedCode);                           \
    EXPECT_EQ(a.userChose, expectedUserChose);                 \
  } while (0)

TEST_F(ConflictTest, PreviewAndPresetAnswersAskNobody) {
  TestMessenger messenger(statistics_);
  QarvConflictAnswer preset{QarvConflictAnswer::kDestinationForAll, false};
  EXPECT_ANSWER(ask(messenger, preset, 1001, true), QarvConflictAnswer::kUndecided, false);
  EXPECT_FALSE(shown) << "a preview asks nothing";
  EXPECT_ANSWER(ask(messenger, preset, 1001), QarvConflictAnswer::kDestinationForAll, false);
  EXPECT_FALSE(shown) << "the script's preset answers without asking";
  EXPECT_ANSWER(preset, QarvConflictAnswer::kDestinationForAll, false);
}

TEST_F(ConflictTest, TheUsersAnswerForAllIsRememberedAsTheirsAndOneForThisItemIsNot) {
  TestMessenger messenger(statistics_);
  QarvConflictAnswer choice{QarvConflictAnswer::kUndecided, false};
  EXPECT_ANSWER(ask(messenger, choice, 1001), QarvConflictAnswer::kSourceThisOne, true);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at("source").string(), "file://" + dir_.file("left"));
  EXPECT_FALSE(shown->contains("destination")) << "a missing side is not named";
  EXPECT_TRUE(shown->contains(QarvAlertUnansweredOutcomeKey)) << "the user is told what no answer does";

  EXPECT_ANSWER(ask(messenger, choice, 1003), QarvConflictAnswer::kSourceForAll, true);
  EXPECT_TRUE(shown) << "an answer for one item is asked again next time";
  EXPECT_ANSWER(ask(messenger, choice, 1002), QarvConflictAnswer::kSourceForAll, true);
  EXPECT_FALSE(shown) << "the answer for all settles the next conflict";
}

// Whatever is not a choice (the user's "undecided", an alert that was withdrawn, no answer at
// all) settles this conflict and all later ones as "decide later", never as the user's choice.
TEST_F(ConflictTest, NoChoiceMeansDecideLaterForTheRestOfTheRun) {
  struct Case {
    const char* what;
    std::optional<QarvAlertResult> answer;
  };
  for (const Case& c : {Case{"undecided", 1000}, Case{"dismissed", QarvAlertResultDismissed},
                        Case{"another button", 0}, Case{"time-out", std::nullopt}}) {
    SCOPED_TRACE(c.what);
    Clock clock(c.answer ? 1.0 : 0.001);  // unanswered, the minute's wait lasts 60 ms
    TestMessenger messenger(statistics_, "Conflicts", clock);
    QarvConflictAnswer choice{QarvConflictAnswer::kUndecided, false};
    EXPECT_ANSWER(ask(messenger, choice, c.answer), QarvConflictAnswer::kDecideLater, false);
    EXPECT_TRUE(shown);
    EXPECT_ANSWER(ask(messenger, choice, 1001), QarvConflictAnswer::kDecideLater, false);
    EXPECT_FALSE(shown);
  }
}

}  // namespace
