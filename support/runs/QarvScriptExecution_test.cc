/*
 * Tests run records from start to finish using a backup script with one local source and an sftp
 * destination that carries a password. The fixture adds three entries: a success, a copy failure
 * and an item excluded by the filters, so exactly one of them counts as an error. The tests cover
 * bundle naming and file modes, removal of credentials, loading with and without entries, the
 * outcome lines of the reports, CSV quoting, warnings, HTML escaping, separate bundles for runs
 * started in the same second, and the path shown in the error for a damaged description.
 */
#include "QarvScriptExecution.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "QarvBackupScript.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvScriptFormatError.h"
#include "TestSupport.h"

namespace {

const PlistDate kStart = PlistDate::fromUnix(1714550400);
// The end is 312 seconds after the start, which the reports print as "5 min 12 s".
const PlistDate kEnd{kStart.sinceReference + 312};

std::unique_ptr<QarvBackupScript> sampleScript() {
  auto script = std::make_unique<QarvBackupScript>("Photos/2024");
  script->addSource(std::make_unique<QarvLocalFileSystemObject>("/home/ann/Pictures"));
  auto server = std::make_unique<QarvNetworkFileSystemObject>(Url::parse("sftp://ann@host/vault"));
  // The Description saved later must not contain this password.
  server->setPassword("Tq8-secret");
  script->setDestination(std::move(server));
  return script;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class QarvScriptExecutionTest : public ::testing::Test {
 protected:
  QarvScriptExecutionTest() : record(*sampleScript(), logs.path(), kStart) {
    record.addLogEntry({1, "file:///home/ann/Pictures/a.jpg", "sftp://ann@host/vault/a.jpg", std::nullopt, kStart});
    // The comma in this item's name is what the CSV test checks for quoting.
    record.addLogEntry({1, "file:///home/ann/Pictures/b,c.jpg", "sftp://ann@host/vault/b,c.jpg",
                        QarvError::errorWithNumber(QarvErrorFileNotCopied), kStart});
    // An exclusion by the filters, which is logged but must not count as an error.
    record.addLogEntry({1, "file:///home/ann/Pictures/x.tmp", std::nullopt,
                        QarvError::errorWithNumber(QarvErrorExcludedByFilters), kStart});
  }

  void finish(QarvErrorNumber error) {
    PlistDict results{{"numberOfFilesCopied", 1}};
    // An error number of 0 adds no "Error", so such a run reads as completed.
    if (error) results["Error"] = QarvError::errorWithNumber(error).toPlist();
    record.finishWithValues(results, kEnd);
  }

  TestTempDir logs;
  QarvScriptExecution record;
};

TEST_F(QarvScriptExecutionTest, IsKeptInAPrivateBundleAndReadBack) {
  finish(QarvErrorNotEnoughSpace);
  record.save();
  const std::string bundle = record.bundlePath();
  // "Photos/2024" becomes "Photos-2024". The 13 characters checked are "/Photos-2024" plus the
  // space before the date.
  EXPECT_EQ(logs.path() + "/Photos-2024 ", bundle.substr(0, logs.path().size() + 13));
  EXPECT_EQ(".qrvlogs", bundle.substr(bundle.size() - 8));
  EXPECT_EQ(0700u, modeOf(bundle));
  EXPECT_EQ(0600u, modeOf(bundle + "/Description"));
  EXPECT_EQ(0600u, modeOf(bundle + "/Entries"));
  EXPECT_EQ(std::string::npos, readTextFile(bundle + "/Description").find("Tq8-secret"));

  auto summary = QarvScriptExecution::load(bundle, /*withEntries=*/false);
  EXPECT_EQ("Photos/2024", summary->scriptName());
  EXPECT_EQ(kStart, summary->startDate());
  // value_or gives a default date for a missing end, so a missing end date fails the comparison
  // instead of crashing.
  EXPECT_EQ(kEnd, summary->endDate().value_or(PlistDate{}));
  EXPECT_EQ(1u, summary->numberOfErrors());
  ASSERT_TRUE(summary->fatalError());
  EXPECT_EQ(QarvErrorNotEnoughSpace, summary->fatalError()->code());
  EXPECT_TRUE(summary->logEntries().empty());
  auto script = summary->script();
  EXPECT_TRUE(script->hasSameSourcesAs(*sampleScript()));
  // The reference dynamic_cast throws if the loaded destination is not a network object, and the
  // password must come back empty.
  EXPECT_FALSE(dynamic_cast<const QarvNetworkFileSystemObject&>(*script->destination()).password());

  auto full = QarvScriptExecution::load(bundle);
  ASSERT_EQ(3u, full->logEntries().size());
  EXPECT_EQ(QarvErrorFileNotCopied, full->logEntries()[1].error()->code());
  EXPECT_EQ("file:///home/ann/Pictures/x.tmp", full->logEntries()[2].sourceURL().value_or(""));
  // The two reports match because the durations are taken between whole seconds.
  EXPECT_EQ(record.exportInFormat(1), full->exportInFormat(1));
}

TEST_F(QarvScriptExecutionTest, ReportsSayHowTheRunEnded) {
  struct Case {
    QarvErrorNumber error;
    const char* says;
  };
  // The same record is finished three times; each finish replaces the results before the report is
  // checked.
  for (const Case& c : {Case{0, "Result:  completed"}, Case{QarvErrorStoppedByUser, "stopped by the user"},
                        Case{QarvErrorNotEnoughSpace, "failed: "}}) {
    finish(c.error);
    std::string report = record.exportInFormat(1);
    EXPECT_NE(std::string::npos, report.find(c.says)) << report;
    EXPECT_NE(std::string::npos, report.find("Errors:  1")) << report;
    EXPECT_NE(std::string::npos, report.find("from file:///home/ann/Pictures/b,c.jpg")) << report;
    EXPECT_EQ(std::string::npos, report.find("x.tmp")) << "a left-out item is not a problem\n" << report;
  }

  std::string csv = record.exportEntriesAsCsv();
  // One header line plus one line for each of the three entries.
  EXPECT_EQ(4, std::count(csv.begin(), csv.end(), '\n')) << csv;
  EXPECT_NE(std::string::npos, csv.find(",\"file:///home/ann/Pictures/b,c.jpg\",")) << csv;
  EXPECT_THROW(record.exportInFormat(2), std::invalid_argument);
}

TEST_F(QarvScriptExecutionTest, WarningsAboutTheWholeRunShowInBothReportsWithoutCountingAsErrors) {
  // Warnings are not counted, so the error count stays at the fixture's 1.
  record.finishWithValues({{"warnings", PlistArray{PlistValue("Sent <unencrypted>")}}}, kEnd);
  const std::string text = record.exportInFormat(1);
  EXPECT_NE(std::string::npos, text.find("\nWarnings:\n  Sent <unencrypted>\n")) << text;
  EXPECT_NE(std::string::npos, text.find("Errors:  1")) << text;
  EXPECT_NE(std::string::npos, record.exportInFormat(0).find("<li>Sent &lt;unencrypted&gt;</li>"));
}

TEST(QarvScriptExecutionHtml, EveryNameInTheHtmlReportIsEscaped) {
  TestTempDir logs;
  QarvBackupScript script("<b>Mine & \"yours\"</b>");
  script.addSource(std::make_unique<QarvLocalFileSystemObject>("/home/ann"));
  QarvScriptExecution record(script, logs.path(), kStart);
  record.addLogEntry({1, "file:///home/ann/<b>bold</b>.txt", "file:///vault/<b>bold</b>.txt",
                      QarvError::errorWithNumber(QarvErrorFileNotCopied), kStart});
  record.finishWithValues({{"<i>key</i>", "<script>"}}, kEnd);

  const std::string html = record.exportInFormat(0);
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>")) << html;
  // A raw "& " would show that an ampersand was left unescaped.
  for (const char* raw : {"<b>", "<i>", "<script>", "& "}) EXPECT_EQ(std::string::npos, html.find(raw)) << raw << html;
  for (const char* escaped : {"<h1>&lt;b&gt;Mine &amp; &quot;yours&quot;&lt;/b&gt;</h1>",
                              "file:///home/ann/&lt;b&gt;bold&lt;/b&gt;.txt", "&lt;i&gt;key&lt;/i&gt;", "&lt;script&gt;"})
    EXPECT_NE(std::string::npos, html.find(escaped)) << escaped << "\n" << html;
  EXPECT_NE(std::string::npos, html.find(std::to_string(QarvErrorFileNotCopied))) << html;
}

// Both records start at kStart, so the second save has to move on to the next numbered name.
TEST_F(QarvScriptExecutionTest, RunsStartedInTheSameSecondGetTheirOwnBundles) {
  QarvScriptExecution second(*sampleScript(), logs.path(), kStart);
  record.save();
  second.save();
  EXPECT_NE(record.bundlePath(), second.bundlePath());
  EXPECT_TRUE(QarvScriptExecution::load(second.bundlePath()));
}

TEST_F(QarvScriptExecutionTest, DamagedDescriptionIsReportedWithItsPath) {
  record.save();
  // The file is still a valid property list, but its "$class" is wrong, so load must throw a
  // message that names the bundle.
  writeTextFile(record.bundlePath() + "/Description", "<plist><dict><key>$class</key><string>Nope</string></dict>");
  try {
    QarvScriptExecution::load(record.bundlePath());
    FAIL() << "a damaged run log was read";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find(record.bundlePath())) << e.what();
  }
}

}  // namespace
