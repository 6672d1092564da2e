/*
 * Tests the answer words and their numbers, the text describe builds from real files with fixed
 * times, and how undecided conflicts reach a run's outcome. setModified pins file times so the
 * newer side is known; conflictAlert builds a conflict alert with file URLs under "source" and
 * "destination", leaving out a side given as nothing.
 */
#include "StovaneConflict.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "QarvErrorNumber.h"
#include "StovaneEngineAlert.h"
#include "StovaneRunOutcome.h"
#include "StovaneRunProgress.h"
#include "TestSupport.h"
#include "Url.h"

namespace {

void setModified(const std::string& path, time_t seconds) {
  // Both entries, access and modification time, get the same whole second; flag 0 follows symbolic
  // links.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

QarvError conflictAlert(const std::optional<std::string>& source, const std::optional<std::string>& destination) {
  PlistDict info;
  // A side given as nothing leaves its key out, which the conflict reads as a deleted side.
  if (source) info["source"] = Url::fromPath(*source).toString();
  if (destination) info["destination"] = Url::fromPath(*destination).toString();
  return QarvError::errorWithNumber(QarvAlertConflict, info);
}

TEST(StovaneConflict, EachOfTheSevenAnswersHasAWordAndANumber) {
  const struct {
    const char* typed;
    std::optional<std::int64_t> answer;
  } cases[] = {{"source", 1001},      {" Dest\n", 1002},    {"source-all", 1003}, {"dest-all", 1004},
               {"later", 1005},       {"older-all", 1006},  {"NEWER-ALL", 1007},  {"1004", 1004},
               {"newer", std::nullopt}, {"1000", std::nullopt}, {"", std::nullopt},  {"2", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(StovaneConflict::answerFromWord(c.typed), c.answer);
    if (c.answer) {
      // Round trip: the word of each answer must parse back to the same number.
      EXPECT_EQ(StovaneConflict::answerFromWord(StovaneConflict::wordOfAnswer(*c.answer)), c.answer);
    }
  }
}

TEST(StovaneConflict, ShowsTheItemBothSidesSizesTimesAndTheNewer) {
  TestTempDir dir;
  std::filesystem::create_directories(dir.file("L/docs"));
  std::filesystem::create_directories(dir.file("R/docs"));
  writeTextFile(dir.file("L/docs/plan.txt"), "left side");
  writeTextFile(dir.file("R/docs/plan.txt"), "right side, longer");
  setModified(dir.file("L/docs/plan.txt"), 1'700'000'000);
  // The destination is 100 seconds later, so it alone should be marked newer.
  setModified(dir.file("R/docs/plan.txt"), 1'700'000'100);

  const StovaneEngineAlert alert(conflictAlert(dir.file("L/docs/plan.txt"), dir.file("R/docs/plan.txt")), "u1",
                                 PlistDate::fromUnix(1000.0 + 42));
  const std::string shown = alert.describe(1000.0);
  EXPECT_NE(shown.find("Conflict: docs/plan.txt"), std::string::npos) << shown;
  // "left side" is 9 bytes and "right side, longer" is 18.
  EXPECT_NE(shown.find("source:      9 B, modified "), std::string::npos) << shown;
  EXPECT_NE(shown.find("destination: 18 B, modified "), std::string::npos) << shown;
  // Only the destination is marked newer.
  const auto newer = shown.find("(newer)");
  ASSERT_NE(newer, std::string::npos) << shown;
  EXPECT_GT(newer, shown.find("destination:")) << shown;
  EXPECT_EQ(shown.find("(newer)", newer + 1), std::string::npos) << shown;
  EXPECT_NE(shown.find("within 42 seconds"), std::string::npos) << shown;
  for (const char* word : {"source", "dest", "source-all", "dest-all", "newer-all", "older-all", "later"})
    EXPECT_NE(shown.find(std::string("\n  ") + word + " "), std::string::npos) << word;
  // Typed words become the engine's numbers; button numbers are not conflict answers.
  EXPECT_EQ(alert.parseAnswer("newer-all")->result, 1007);
  EXPECT_FALSE(alert.parseAnswer("1"));

  // The side without a URL, and the side whose item has gone since, both read "deleted".
  std::filesystem::remove(dir.file("R/docs/plan.txt"));
  // Both ways of losing the destination, no URL at all or a file removed after the alert, must
  // read "deleted", mark nothing newer and count the source as newer.
  for (const auto& conflict : {StovaneConflict(dir.file("L/docs/plan.txt"), std::nullopt),
                               StovaneConflict(dir.file("L/docs/plan.txt"), dir.file("R/docs/plan.txt"))}) {
    const std::string text = conflict.describe(std::nullopt);
    EXPECT_NE(text.find("destination: deleted"), std::string::npos) << text;
    EXPECT_EQ(text.find("(newer)"), std::string::npos) << text;
    EXPECT_TRUE(conflict.sourceIsNewer());
  }
  // With only the destination known, itemPath returns that path whole.
  EXPECT_EQ(StovaneConflict(std::nullopt, dir.file("L/docs/plan.txt")).itemPath(), dir.file("L/docs/plan.txt"));
}

TEST(StovaneConflict, UndecidedConflictsAreNamedInTheOutcomeAndMakeItExitThree) {
  // Builds undecided-conflict entries shaped like a conflict alert's info.
  auto conflict = [](std::optional<std::string> source, std::optional<std::string> destination) {
    PlistDict both;
    if (source) both["source"] = Url::fromPath(*source).toString();
    if (destination) both["destination"] = Url::fromPath(*destination).toString();
    return PlistValue(both);
  };
  PlistDict results{{"statistics", PlistDict{}},
                    {"undecidedConflicts", PlistArray{conflict("/data/L/a b.txt", "/data/R/a b.txt"),
                                                      conflict(std::nullopt, "/data/R/c.txt")}}};
  StovaneRunOutcome outcome = StovaneRunOutcome::fromProgress(StovaneRunProgress::fromResults(results));
  outcome.takeUndecidedConflicts(results);
  // Undecided conflicts alone make the run finish with errors.
  EXPECT_EQ(outcome.exitStatus(), StovaneRunOutcome::kFinishedWithErrors);
  const std::string summary = outcome.summary();
  EXPECT_NE(summary.find("2 conflicts were left undecided"), std::string::npos) << summary;
  // Each conflict is listed by its source path, or by its destination path when the source is
  // absent; spaces in names are kept.
  EXPECT_NE(summary.find("\n  /data/L/a b.txt\n  /data/R/c.txt"), std::string::npos) << summary;
}

}  // namespace
