// Reading engine updates as the engine's port sends them, and what the displays make of them:
// progress figures, the bar and the line forms, JSON lines, alerts and their answers, the outcome.

#include <gtest/gtest.h>

#include <sstream>

#include "PlistCodec.h"
#include "QarvErrorConstants.h"
#include "StovaneEngineAlert.h"
#include "StovaneJsonProgressView.h"
#include "StovaneLineProgressView.h"
#include "StovaneProgressFormat.h"
#include "StovaneRunOutcome.h"
#include "StovaneRunProgress.h"
#include "StovaneStopCommand.h"
#include "StovaneTerminalProgressView.h"

namespace {

// Sizes in the fixtures and expectations are built from this so they print as whole MiB.
const std::uint64_t kMiB = 1024 * 1024;

// Only the right-side created and deleted counts vary; every other kind is 0, so sums equal
// createdRight plus deletedRight.
PlistDict counters(std::int64_t createdRight = 0, std::int64_t deletedRight = 0) {
  return {{"createdLeft", 0},    {"createdRight", createdRight}, {"deletedLeft", 0}, {"deletedRight", deletedRight},
          {"updatedLeft", 0},    {"updatedRight", 0},            {"linkedLeft", 0},  {"linkedRight", 0}};
}

// An update as the engine builds it: statistics, buttons, flags, state; a backup of ten files
// (nine copies and a deletion) of 300 MiB in all, five of them ended (one failed).
PlistDict backupUpdate() {
  // Totals traced: 9 + 1 = 10 planned actions, 4 done, 1 failed, 300 MiB to copy, 100 MiB copied,
  // 4 MiB given up.
  PlistDict statistics{{"startDate", PlistDate::fromUnix(1700000000)},
                       {"isIndeterminatePhase", false},
                       {"indeterminateTime", 1.5},
                       {"numberOfScannedFiles", 10},
                       {"numberOfScannedDirectories", 1},
                       {"actionsToDoOnFile", counters(9, 1)},
                       {"actionsToDoOnDirectories", counters()},
                       {"actionsDoneOnFile", counters(4)},
                       {"actionsDoneOnDirectories", counters()},
                       {"errorDoneOnFile", counters(1)},
                       {"errorDoneOnDirectories", counters()},
                       {"sizeToCopyLeft", 0},
                       {"sizeToCopyRight", 300 * kMiB},
                       {"sizeToDeleteLeft", 0},
                       {"sizeToDeleteRight", 5},
                       {"sizeCopiedLeft", 100 * kMiB},
                       {"sizeCopiedRight", 0},
                       {"sizeOfUnfinishedActionsCopied", 0},
                       {"sizeOfErrorsOnLeft", 0},
                       {"sizeOfErrorsOnRight", 4 * kMiB},
                       {"numberOfActions", 10},
                       {"percentageDone", 0.5}};
  // The current copy is 46 MiB in; its message uses both placeholders so the test sees both names
  // substituted.
  PlistDict action{{"leftURL", "file:///src/big.bin"},       {"rightURL", "file:///dst/"},
                   {"displayedMessage", "Copy \"%1$@\" into \"%2$@\""},
                   {"sourceName", "big.bin"},                 {"destinationName", "dst"},
                   {"type", 1},                               {"sizeCopied", 46 * kMiB},
                   {"trueSizeCopied", 46 * kMiB},             {"sizeToCopy", 200 * kMiB},
                   {"leftIsDir", false},                      {"rightIsDir", true},
                   {"currentActionNb", 7}};
  // Play false with pause true means not paused.
  return {{"statistics", statistics},
          {"buttonsActivation", PlistDict{{"play", false}, {"pause", true}, {"stop", true}, {"skip", true}}},
          {"Script URL", "file:///home/u/Daily.stovane"},
          {"Script Name", "Daily"},
          {"ShouldDisplayPreflightActionsTable", false},
          {"IsAskingPreflightActionTableContinue", false},
          {"currentAction", action},
          {"state", 1}};
}

// An error the way the engine may send it: a property list encoded as data.
PlistValue encodedAsData(const QarvError& error) {
  // Binary encoding gives the data form of an error, the second shape the readers must accept
  // besides a plain dictionary.
  const std::string bytes = PlistCodec::encode(error.toPlist(), PlistFormat::Binary);
  return PlistValue(PlistData(bytes.begin(), bytes.end()));
}

// Adds a "currentAlert" around the given error data; the end date is optional so alerts with and
// without a time-out can be built.
PlistDict withAlert(PlistDict update, PlistValue errorData, std::optional<PlistDate> endDate = {}) {
  PlistDict alert{{"errorData", std::move(errorData)}, {"uuid", "5D1B0C1E-0000-4000-8000-000000000001"}};
  if (endDate) alert["endDate"] = *endDate;
  update["currentAlert"] = alert;
  return update;
}

// Two samples two seconds apart give exactly the asked rates; e.g. fractionPerSecond 0.1 starts at
// 0.3 and reaches 0.5, leaving (1 - 0.5) / 0.1 = 5 seconds.
StovaneRateMeter meterAt(double bytesPerSecond, double fractionPerSecond) {
  // Ends at half done, like backupUpdate().
  StovaneRateMeter meter;
  meter.add(0, 0, 0.5 - 2 * fractionPerSecond);
  meter.add(2, static_cast<std::uint64_t>(2 * bytesPerSecond), 0.5);
  return meter;
}

TEST(StovaneRunProgress, ReadsFiguresItemAndStateOfAnUpdate) {
  StovaneRunProgress progress = StovaneRunProgress::fromUpdate(backupUpdate());
  EXPECT_EQ(progress.state, StovaneRunProgress::State::Running);
  EXPECT_EQ(progress.itemsTotal, 10u);
  // Also covers sumOfCounters adding done and failed actions.
  EXPECT_EQ(progress.itemsDone, 5u);  // four done and one failed
  EXPECT_EQ(progress.itemErrors, 1u);
  EXPECT_EQ(progress.bytesTotal, 300 * kMiB);
  // 100 copied + 4 given up + 46 of the current file = 150 MiB.
  EXPECT_EQ(progress.bytesDone, 150 * kMiB);  // copied, given up, and the current file so far
  EXPECT_DOUBLE_EQ(progress.fraction, 0.5);
  EXPECT_FALSE(progress.paused);
  EXPECT_EQ(progress.currentItem, "Copy \"big.bin\" into \"dst\"");
  EXPECT_EQ(progress.scriptName, "Daily");
  EXPECT_FALSE(progress.fatalError);

  // Play offered without pause marks the run paused; the top-level message overrides the action's
  // text.
  PlistDict paused = backupUpdate();
  paused["buttonsActivation"] = PlistDict{{"play", true}, {"pause", false}, {"stop", true}, {"skip", false}};
  paused["displayedMessage"] = "Preparing script...";
  progress = StovaneRunProgress::fromUpdate(paused);
  EXPECT_TRUE(progress.paused);
  EXPECT_EQ(progress.currentItem, "Preparing script...");

  // Whatever is missing or of another type reads as absent.
  progress = StovaneRunProgress::fromUpdate({{"statistics", "garbage"}, {"state", "x"}, {"currentAction", 3}});
  // A state of the wrong type keeps the default Running, and non-dictionary statistics read as
  // zeros.
  EXPECT_EQ(progress.state, StovaneRunProgress::State::Running);
  EXPECT_EQ(progress.itemsTotal, 0u);
  EXPECT_EQ(progress.currentItem, "");
}

// Each case sets the engine's state and optional "Error" on an ended update and checks kind, error
// number, exit status and a fragment of the summary.
TEST(StovaneRunProgress, EndedRunsGiveTheirOutcome) {
  const QarvError notReadable = QarvError::errorWithNumber(QarvErrorCannotReadFolder, {{"path", "/src"}});
  const struct {
    int state;
    std::optional<PlistDict> error;
    StovaneRunOutcome::Kind kind;
    std::optional<QarvErrorNumber> number;
    int exitStatus;
    const char* summary;
  } cases[] = {
      {3, std::nullopt, StovaneRunOutcome::Kind::Finished, std::nullopt, 3, "The run finished; 1 item failed."},
      {0, PlistDict{{"QarvError", 5000}}, StovaneRunOutcome::Kind::Stopped, 5000, 1,
       "The run was stopped (error 5000); 1 item failed."},
      {0, std::nullopt, StovaneRunOutcome::Kind::Stopped, 5000, 1, "The run was stopped (error 5000)"},
      {2, PlistDict{{"QarvError", 5000}}, StovaneRunOutcome::Kind::Stopped, 5000, 1, "stopped"},
      {2, PlistDict{{"QarvError", 2001}, {"ErrorObjectData", notReadable.toPlist()}}, StovaneRunOutcome::Kind::Failed,
       2001, 1, "The run failed: "},
      {2, PlistDict{{"QarvError", 2001},
                    {"ErrorObjectData", encodedAsData(notReadable)}},
       StovaneRunOutcome::Kind::Failed, 2001, 1, "(error 2001); 1 item failed."},
      {2, PlistDict{{"QarvError", 3050}, {"OSError", 28}}, StovaneRunOutcome::Kind::Failed, 3050, 1, "(error 3050)"},
      {2, std::nullopt, StovaneRunOutcome::Kind::Failed, std::nullopt, 1, "the engine sent no error"},
  };
  // The backup statistics keep one failed item, which is why finished cases expect exit status 3
  // and summaries mention "1 item failed".
  for (const auto& c : cases) {
    PlistDict update = backupUpdate();
    // Removed so the ended update describes no current action.
    update.erase("currentAction");
    update["state"] = c.state;
    if (c.error) update["Error"] = *c.error;
    const StovaneRunProgress progress = StovaneRunProgress::fromUpdate(update);
    ASSERT_TRUE(progress.ended());
    const StovaneRunOutcome outcome = StovaneRunOutcome::fromProgress(progress);
    EXPECT_EQ(outcome.kind(), c.kind) << c.state;
    EXPECT_EQ(outcome.error() ? std::optional(outcome.error()->code()) : std::nullopt, c.number) << c.state;
    EXPECT_EQ(outcome.exitStatus(), c.exitStatus) << c.state;
    EXPECT_NE(outcome.summary().find(c.summary), std::string::npos) << outcome.summary();
  }
  // With no failed items a finished run exits 0, unlike the 3 above.
  PlistDict finishedClean = backupUpdate();
  finishedClean["state"] = 3;
  // Replacing the counters with all zeros removes the one failed file.
  finishedClean["statistics"].dict()["errorDoneOnFile"] = counters();
  EXPECT_EQ(StovaneRunOutcome::fromProgress(StovaneRunProgress::fromUpdate(finishedClean)).exitStatus(), 0);
  // An outcome of unknown kind exits 1 even when given 0.
  EXPECT_EQ(StovaneRunOutcome::unknown(0).exitStatus(), 1);
}

// The results the daemon keeps of an ended run: the statistics at the top level, with "Error"
// when the run did not complete; the summary tells the figures and the time.
TEST(StovaneRunProgress, ResultsOfAnEndedRunGiveItsOutcomeWithFigures) {
  // The daemon keeps these statistics at the top level, which is how fromResults reads them.
  const PlistDict statistics = backupUpdate().at("statistics").dict();
  const struct {
    std::optional<QarvError> error;
    StovaneRunOutcome::Kind kind;
    int exitStatus;
    const char* summary;
  } cases[] = {
      {std::nullopt, StovaneRunOutcome::Kind::Finished, 3,
       "The run finished; 1 item failed. 4 items (100.0 MiB) copied in 1:05."},
      {QarvError::errorWithNumber(QarvErrorStoppedByUser), StovaneRunOutcome::Kind::Stopped, 1,
       "The run was stopped (error 5000); 1 item failed."},
      {QarvError::errorWithNumber(QarvErrorEngineCrashed, {{"signal", 11}}), StovaneRunOutcome::Kind::Failed, 1,
       "(error 2); 1 item failed."},
  };
  // "Error" holds the error's own plist here, so decodeError must rebuild it for the state to be
  // Stopped or Failed.
  for (const auto& c : cases) {
    PlistDict results = statistics;
    if (c.error) results["Error"] = c.error->toPlist();
    StovaneRunOutcome outcome = StovaneRunOutcome::fromProgress(StovaneRunProgress::fromResults(results));
    // 65 seconds prints as "1:05" in the summary.
    outcome.setElapsed(65);
    EXPECT_EQ(outcome.kind(), c.kind);
    EXPECT_EQ(outcome.exitStatus(), c.exitStatus);
    EXPECT_NE(outcome.summary().find(c.summary), std::string::npos) << outcome.summary();
  }
  // A held run has its own exit status, kHeld, and a summary that embeds the reason given.
  const StovaneRunOutcome held = StovaneRunOutcome::held("root confirms it");
  EXPECT_EQ(held.exitStatus(), StovaneRunOutcome::kHeld);
  EXPECT_EQ(held.summary(),
            "The run is held: it needs administrator rights and has not started; it starts when root confirms it.");
}

// At width 200 every field fits: 20 bar cells with 10 filled for 50%, items with errors, bytes,
// rate and the 5 seconds left that meterAt gives, then the item.
TEST(StovaneProgressDisplay, BarShowsShareItemsBytesPaceAndItemWithinTheWidth) {
  const StovaneRunProgress progress = StovaneRunProgress::fromUpdate(backupUpdate());
  // 50 MiB/s and 0.1 per second from half done leave 5 seconds.
  const StovaneRateMeter meter = meterAt(50.0 * kMiB, 0.1);  // half done, a tenth more each second
  EXPECT_EQ(StovaneTerminalProgressView::render(progress, meter, 200),
            "[##########----------]  50%  5/10 items (1 error)  150.0 MiB of 300.0 MiB  50.0 MiB/s  0:05 left  "
            "Copy \"big.bin\" into \"dst\"");

  // At width 40 the test expects the line to stop after the items count, leaving out the error
  // count and later fields.
  const std::string cut = StovaneTerminalProgressView::render(progress, meter, 40);
  EXPECT_EQ(cut, "[##########----------]  50%  5/10 items");

  StovaneRunProgress paused = progress;
  paused.paused = true;
  // The escape byte is expected to show as "?" while the UTF-8 letters stay intact.
  paused.currentItem = "Copy \"\xC3\xA9t\xC3\xA9\x1b[31m\" into \"dst\"";  // a name with a terminal escape
  const std::string line = StovaneTerminalProgressView::render(paused, meter, 200);
  // "paused" takes the place of rate and time left, as the next check confirms.
  EXPECT_NE(line.find("150.0 MiB of 300.0 MiB  paused  Copy \"\xC3\xA9t\xC3\xA9?[31m\""), std::string::npos) << line;
  EXPECT_EQ(line.find("MiB/s"), std::string::npos);
  // Cut between characters, never inside one.
  EXPECT_EQ(StovaneProgressFormat::fitted("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");

  // Past 1 the bar stays full at 100%.
  StovaneRunProgress done = progress;
  done.fraction = 1.2;  // the share is not clamped by the engine
  EXPECT_EQ(StovaneTerminalProgressView::render(done, StovaneRateMeter{}, 40).substr(0, 28),
            "[####################]  100%");
}

// The terminal view redraws with carriage return plus erase-line, prints notes on their own line
// and redraws the bar after them.
TEST(StovaneProgressDisplay, TerminalBarIsRedrawnInPlaceAndHeldWhileAQuestionWaits) {
  std::ostringstream out;
  StovaneTerminalProgressView view(out, 60);
  const PlistDict update = backupUpdate();
  const StovaneRunProgress progress = StovaneRunProgress::fromUpdate(update);
  const std::string bar = StovaneTerminalProgressView::render(progress, StovaneRateMeter{}, 60);
  // With width 60 the view draws the same text as render at 60.
  view.show(update, progress, StovaneRateMeter{});
  view.note("Do you want to stop the running script?");
  EXPECT_EQ(out.str(), "\r\033[K" + bar + "\r\033[KDo you want to stop the running script?\n" + bar);
  // While asking, show must write nothing so the user's typing is not overwritten.
  view.setAsking(true);
  out.str("");
  view.show(update, progress, StovaneRateMeter{});
  EXPECT_EQ(out.str(), "");  // the user is typing the answer on this line
  view.setAsking(false);
  view.show(update, progress, StovaneRateMeter{});
  view.finish(StovaneRunOutcome::fromProgress(progress));
  // finish ends the bar's line with a newline; a progress still Running gives the "ended before it
  // told" summary.
  EXPECT_EQ(out.str(), "\r\033[K" + bar + "\r\033[K" + bar + "\nThe engine ended before it told how the run ended; 1 item failed.\n");
}

// Sizes go up in 1024 steps with one decimal once past bytes; durations show minutes:seconds, and
// hours once past an hour.
TEST(StovaneProgressDisplay, FiguresInUnitsAndDurations) {
  const std::pair<std::uint64_t, const char*> sizes[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1536, "1.5 KiB"}, {300 * kMiB, "300.0 MiB"}, {5ull << 40, "5.0 TiB"}};
  for (const auto& [count, text] : sizes) EXPECT_EQ(StovaneProgressFormat::bytes(count), text);
  const std::pair<double, const char*> durations[] = {{0, "0:00"}, {7.4, "0:07"}, {750, "12:30"}, {3723, "1:02:03"}};
  for (const auto& [seconds, text] : durations) EXPECT_EQ(StovaneProgressFormat::duration(seconds), text);
}

// An empty meter has no rate and no time left.
TEST(StovaneProgressDisplay, RateAndTimeLeftFollowTheLastSecondsAndStopWhenNothingMoves) {
  StovaneRateMeter meter;
  EXPECT_EQ(meter.bytesPerSecond(), 0);
  EXPECT_FALSE(meter.secondsLeft());
  // Fast at first, then 10 MiB/s: only the last five seconds count.
  meter.add(0, 0, 0.0);
  meter.add(1, 100 * kMiB, 0.1);
  for (int second = 2; second <= 10; ++second)
    meter.add(second, 100 * kMiB + (second - 1) * 10 * kMiB, 0.1 + (second - 1) * 0.05);
  EXPECT_NEAR(meter.bytesPerSecond(), 10.0 * kMiB, 1.0);
  ASSERT_TRUE(meter.secondsLeft());
  // At second 10 the fraction is 0.1 + 9 * 0.05 = 0.55, leaving 0.45 / 0.05 = 9 seconds.
  EXPECT_NEAR(*meter.secondsLeft(), (1 - 0.55) / 0.05, 1e-6);
  // Paused: nothing moves for longer than the window.
  for (int second = 11; second <= 17; ++second) meter.add(second, 190 * kMiB, 0.55);
  EXPECT_EQ(meter.bytesPerSecond(), 0);
  EXPECT_FALSE(meter.secondsLeft());
}

// The line view writes a new line only when what it shows changes beyond the pace.
TEST(StovaneProgressDisplay, LineFormWritesOnlyWhenTheRunMovesOn) {
  std::ostringstream out;
  StovaneLineProgressView view(out);
  const StovaneRateMeter meter = meterAt(kMiB, 0.01);
  PlistDict update = backupUpdate();
  view.show(update, StovaneRunProgress::fromUpdate(update), meter);
  // Only the meter differs, so nothing is written.
  view.show(update, StovaneRunProgress::fromUpdate(update), meterAt(2 * kMiB, 0.02));  // only the pace changed
  // The share changes, so a line is written, with the first meter's 1 MiB/s and 50 seconds.
  update["statistics"].dict()["percentageDone"] = 0.61;
  view.show(update, StovaneRunProgress::fromUpdate(update), meter);
  view.finish(StovaneRunOutcome::unknown(1));
  EXPECT_EQ(out.str(),
            "50%  5/10 items (1 error)  150.0 MiB of 300.0 MiB  1.0 MiB/s  0:50 left  Copy \"big.bin\" into \"dst\"\n"
            "61%  5/10 items (1 error)  150.0 MiB of 300.0 MiB  1.0 MiB/s  0:50 left  Copy \"big.bin\" into \"dst\"\n"
            "The engine ended before it told how the run ended; 1 item failed.\n");
}

// The JSON view echoes each distinct update once, sends notes to the second stream, and ends with
// an outcome object.
TEST(StovaneProgressDisplay, JsonFormWritesEachNewUpdateAndTheOutcome) {
  std::ostringstream out, notes;
  StovaneJsonProgressView view(out, notes);
  PlistDict update{{"state", 1}, {"statistics", PlistDict{{"percentageDone", 0.5}}}};
  view.show(update, StovaneRunProgress::fromUpdate(update), StovaneRateMeter{});
  // An identical update is skipped.
  view.show(update, StovaneRunProgress::fromUpdate(update), StovaneRateMeter{});
  view.note("Do you want to stop the running script?");
  // State 0 with error 5000 reads as stopped.
  update["state"] = 0;
  update["Error"] = PlistDict{{"QarvError", 5000}};
  const StovaneRunProgress ended = StovaneRunProgress::fromUpdate(update);
  view.show(update, ended, StovaneRateMeter{});
  view.finish(StovaneRunOutcome::fromProgress(ended));
  EXPECT_EQ(out.str(),
            "{\"state\":1,\"statistics\":{\"percentageDone\":0.5}}\n"
            "{\"Error\":{\"QarvError\":5000},\"state\":0,\"statistics\":{\"percentageDone\":0.5}}\n"
            "{\"outcome\":{\"copiedBytes\":0,\"copiedItems\":0,\"error\":5000,\"errors\":0,\"message\":\"The run "
            "was stopped (error 5000); 0 items failed. 0 items (0 B) copied.\",\"outcome\":\"stopped\"}}\n");
  EXPECT_EQ(notes.str(), "Do you want to stop the running script?\n");
}

// Both shapes of error data must yield the same alert, its buttons and its text.
TEST(StovaneEngineAlert, ReadsTheCurrentAlertAndTurnsTypedLinesIntoAnswers) {
  const QarvError confirm = QarvError::errorWithNumber(QarvAlertConfirmStop);
  const double now = 1700000000;
  for (const PlistValue& errorData :
       {PlistValue(confirm.toPlist()), encodedAsData(confirm)}) {
    // An end date 9.2 seconds ahead is expected as "10 seconds".
    auto alert = StovaneEngineAlert::fromUpdate(withAlert(backupUpdate(), errorData, PlistDate::fromUnix(now + 9.2)));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->number(), QarvAlertConfirmStop);
    EXPECT_EQ(alert->uuid(), "5D1B0C1E-0000-4000-8000-000000000001");
    EXPECT_EQ(alert->buttons(), (std::vector<std::string>{"Stop", "Continue"}));
    const std::string text = alert->describe(now);
    EXPECT_NE(text.find("Do you want to stop the running script? (alert 30013)"), std::string::npos) << text;
    EXPECT_NE(text.find("Stop will be selected automatically in 10 seconds."), std::string::npos) << text;
    EXPECT_NE(text.find("Answer with 1 (Stop), 2 (Continue); add \"ignore\""), std::string::npos) << text;
  }
  // No "currentAlert" means no alert; error data that does not decode also gives none.
  EXPECT_FALSE(StovaneEngineAlert::fromUpdate(backupUpdate()));
  EXPECT_FALSE(StovaneEngineAlert::fromUpdate(withAlert(backupUpdate(), PlistValue(PlistData{1, 2, 3}))));

  // Typed answers: 1-based numbers or button names, any case and surrounding space, give 0-based
  // results; a trailing "ignore" sets ignore; "3", an empty line and a bare "ignore" give none.
  const StovaneEngineAlert alert(confirm, "u");
  const struct {
    const char* line;
    std::optional<std::int64_t> result;
    bool ignore;
  } answers[] = {{"1", 0, false},         {" continue \n", 1, false}, {"STOP", 0, false}, {"2 ignore", 1, true},
                 {"stop ignore", 0, true}, {"3", std::nullopt, false}, {"", std::nullopt, false},
                 {"ignore", std::nullopt, false}};
  for (const auto& a : answers) {
    auto answer = alert.parseAnswer(a.line);
    EXPECT_EQ(answer ? std::optional(answer->result) : std::nullopt, a.result) << a.line;
    if (answer) {
      EXPECT_EQ(answer->ignore, a.ignore) << a.line;
    }
  }
  // An alert without buttons of its own has the default one; no "ignore" when it cannot be ignored.
  const StovaneEngineAlert notice(QarvError::errorWithNumber(QarvAlertDiscNotUsable));
  EXPECT_EQ(notice.buttons(), std::vector<std::string>{"OK"});
  ASSERT_TRUE(notice.parseAnswer("ok"));
  // "ignore" is refused when the alert cannot be ignored.
  EXPECT_FALSE(notice.parseAnswer("1 ignore"));
}

// The deletion warning's time-out picks no button: the text says what happens instead.
TEST(StovaneEngineAlert, AlertThatSaysWhatNoAnswerDoesDoesNotPromiseItsFirstButton) {
  // 59.5 seconds left is expected as "60 seconds".
  const double now = 1700000000;
  // The unanswered-outcome entry in the information replaces the promise that the first button
  // will be chosen.
  const QarvError warning = QarvError::errorWithNumber(
      QarvAlertManyDeletions,
      {{"deletedRight", 20}, {QarvAlertUnansweredOutcomeKey, "nothing is deleted: the deletions are withheld"}});
  auto alert = StovaneEngineAlert::fromUpdate(
      withAlert(backupUpdate(), PlistValue(warning.toPlist()), PlistDate::fromUnix(now + 59.5)));
  ASSERT_TRUE(alert);
  const std::string text = alert->describe(now);
  EXPECT_NE(text.find("Without an answer within 60 seconds, nothing is deleted: the deletions are withheld.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("selected automatically"), std::string::npos) << text;
  EXPECT_NE(text.find("Answer with 1 (Continue), 2 (Stop)"), std::string::npos) << text;
}

// Which answer stops depends on the alert: index 0 for QarvAlertConfirmStop, index 1 for
// QarvAlertConfirmStopOptical.
TEST(StovaneEngineAlert, StopConfirmationAnswersThatStop) {
  EXPECT_TRUE(StovaneStopCommand::answerStops(QarvAlertConfirmStop, 0));
  EXPECT_FALSE(StovaneStopCommand::answerStops(QarvAlertConfirmStop, 1));
  EXPECT_TRUE(StovaneStopCommand::answerStops(QarvAlertConfirmStopOptical, 1));
  EXPECT_FALSE(StovaneStopCommand::answerStops(QarvAlertConfirmStopOptical, 0));
}

}  // namespace
