#include "QarvError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "QarvErrorCatalog.h"
#include "QarvErrorConstants.h"
#include "QarvErrorInfoFormatter.h"

namespace {

// Every number the engine, the daemon and the agent raise, written out here on purpose so that
// a number missing from the catalogue shows up.
constexpr QarvErrorNumber kEveryNumber[] = {
    2,     1000,  2000,  2001,  2003,  2021,  2022,  2031,  2060,  2061,  2062,  2063,  3050,  4000,  4001,
    4002,  5000,  10000, 10100, 10200, 10201, 10202, 10203, 10300, 10301, 10302, 10310, 10320, 10321, 10330,
    10340, 10341, 10360, 10370, 10380, 10390, 10400, 10401, 10402, 10500, 12000, 12001, 12002, 13000, 13002, 14000, 14010,
    20001, 20002, 20003, 20004, 20005, 20006, 30000, 30001, 30002, 30003, 30004, 30006, 30007, 30008, 30012,
    30013, 30014, 30015, 30016, 30017, 465748,
};

TEST(QarvErrorTest, EveryNumberHasItsOwnEnglishText) {
  const std::string generic = QarvError::errorWithNumber(987654).localizedDescription();
  for (QarvErrorNumber number : kEveryNumber) {
    SCOPED_TRACE(number);
    ASSERT_NE(QarvErrorCatalog::find(number), nullptr);
    QarvError error = QarvError::errorWithNumber(number);
    std::string description = error.localizedDescription();
    EXPECT_GT(description.size(), 10u);
    EXPECT_TRUE(description.back() == '.' || description.back() == '?') << description;
    EXPECT_NE(description, generic);
    for (const std::string& text : {description, error.localizedRecoverySuggestion(), error.detailedDescription()})
      EXPECT_EQ(text.find("[QvApplicationName]"), std::string::npos) << text;
  }
}

TEST(QarvErrorTest, UnknownNumberGetsAGenericTextNamingTheNumber) {
  QarvError error = QarvError::errorWithNumber(424242);
  EXPECT_NE(error.localizedDescription().find("424242"), std::string::npos);
  EXPECT_NE(error.localizedDescription().find("Stovane"), std::string::npos);
  EXPECT_TRUE(error.localizedRecoverySuggestion().empty());
  EXPECT_TRUE(error.localizedRecoveryOptions().empty());
  EXPECT_FALSE(error.canBeIgnored());
}

TEST(QarvErrorTest, ProductNameIsFilledIn) {
  EXPECT_EQ(QarvError::errorWithNumber(QarvErrorEngineCrashed).localizedDescription(),
            "The Stovane engine ended unexpectedly.");
}

// The engine reads answer 0 as the first button and 1 as the second, so the order of the titles
// decides what the user's click does.
TEST(QarvErrorTest, AlertButtonsMatchTheAnswersTheEngineExpects) {
  struct Case {
    QarvErrorNumber number;
    std::vector<std::string> buttons;
  };
  const Case cases[] = {
      {QarvAlertManyDeletions, {"Continue", "Stop"}},      // 1 stops the run
      {QarvAlertConfirmStop, {"Stop", "Continue"}},        // 1 continues
      {QarvAlertConfirmStopOptical, {"Continue", "Stop"}}, // 1 confirms the stop
      {QarvAlertForeignBackup, {"Stop", "Continue"}},      // 0 ends the run
      {QarvAlertEraseDisc, {"Eject", "Erase"}},            // 1 erases
      {QarvAlertInsertBlankDisc, {"Stop"}},                // any answer stops
      {QarvErrorFileNotCopied, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QarvError::errorWithNumber(c.number).localizedRecoveryOptions(), c.buttons) << c.number;
}

TEST(QarvErrorTest, OnlyStopConfirmationsCanBeIgnored) {
  EXPECT_TRUE(QarvError::errorWithNumber(QarvAlertConfirmStop).canBeIgnored());
  EXPECT_TRUE(QarvError::errorWithNumber(QarvAlertConfirmStopOptical).canBeIgnored());
  EXPECT_FALSE(QarvError::errorWithNumber(QarvAlertManyDeletions).canBeIgnored());
  EXPECT_FALSE(QarvError::errorWithNumber(QarvAlertCloneOntoNonEmpty).canBeIgnored());
  EXPECT_FALSE(QarvError::errorWithNumber(QarvErrorFileNotCopied).canBeIgnored());
  EXPECT_FALSE(QarvError::errorWithNumber(QarvAlertConfirmStop).ignoreMessage().empty());
}

TEST(QarvErrorTest, FailureReasonShowsTheInformationWorthReading) {
  QarvError error = QarvError::errorWithNumber(
      QarvErrorNotEnoughSpace, {{"availableSizeOnDest", std::int64_t{1'500'000'000}},
                                {"preflightResult.sizeRight", std::int64_t{2'000'000'000}},
                                {"preflightResult.sizeToDeleteRight", 0},
                                {QarvErrorFailingURLStringKey, "file:///Volumes/My%20Disk/a%C3%A9"},
                                {QarvFTPResultKey, "550 Permission denied"},
                                {QarvUnderlyingErrorKey, QarvOSError(QarvNSPOSIXErrorDomain, 2).toPlist()}});
  EXPECT_EQ(error.localizedFailureReason(),
            "Free on the destination: 1.5 GB\n"
            "To copy to the destination: 2.0 GB\n"
            "Item: /Volumes/My Disk/a\xC3\xA9\n"
            "Server reply: 550 Permission denied\n"
            "System error: No such file or directory (POSIX error 2)");
  EXPECT_EQ(error.detailedDescription().rfind("There is not enough free space for this run. (error 3050)\n", 0), 0u);
}

TEST(QarvErrorTest, AReasonIsShownOnceWhetherOrNotTheNumbersEntryNamesIt) {
  // 10000 names no details of its own: the thrower's reason is what tells the user what was refused.
  QarvError generic =
      QarvError::errorWithNumber(QarvErrorOperationFailed, {{"reason", "the destination lies inside the backup"}});
  EXPECT_EQ(generic.localizedFailureReason(), "Reason: the destination lies inside the backup");
  QarvError listed = QarvError::errorWithNumber(QarvErrorNoBootableDestination, {{"reason", "none chosen"}});
  EXPECT_EQ(listed.localizedFailureReason(), "Reason: none chosen");
}

TEST(QarvErrorTest, DatesAndUrlsInDetailsAreShownForPeople) {
  setenv("TZ", "UTC", 1);
  tzset();
  QarvError reminder = QarvError::errorWithNumber(QarvMessageBackupReminder,
                                                  {{"lastBackup", PlistDate::fromUnix(1700000000)}});
  EXPECT_EQ(reminder.localizedFailureReason(), "Last backup: 2023-11-14 22:13");

  QarvError item = QarvError::errorWithNumber(
      QarvErrorFileNotUploaded, {{QarvErrorFailingURLStringKey, "ftp://joe:secret@example.org/backup/f"}});
  EXPECT_EQ(item.localizedFailureReason(), "Item: ftp://joe@example.org/backup/f");
  EXPECT_EQ(QarvErrorInfoFormatter::displayableURL("smb://joe:pw@server/share"), "smb://joe@server/share");
}

TEST(QarvErrorTest, ValuesOfTheWrongTypeOrZeroAreLeftOut) {
  QarvError error = QarvError::errorWithNumber(QarvAlertManyDeletions, {{"deletedRight", "many"},
                                                                        {"deletedLeft", 0},
                                                                        {"percentageDisplay", 60},
                                                                        {QarvErrorFailingURLStringKey, 12}});
  EXPECT_EQ(error.localizedFailureReason(), "Share of the scanned items: 60%");
}

TEST(QarvErrorTest, MalformedUnderlyingErrorIsIgnored) {
  QarvError error = QarvError::errorWithNumber(QarvErrorFileNotCopied,
                                               {{QarvUnderlyingErrorKey, PlistDict{{"$class", "QarvOSError"}}}});
  EXPECT_FALSE(error.underlyingError());
  EXPECT_TRUE(error.localizedFailureReason().empty());
}

TEST(QarvErrorTest, OSErrorTextsByDomain) {
  struct Case {
    const char* domain;
    std::int64_t code;
    const char* text;
  };
  const Case cases[] = {
      {QarvNSPOSIXErrorDomain, 13, "Permission denied (POSIX error 13)"},
      {QarvNSOSStatusErrorDomain, -5000, "Access denied (OS status -5000)"},
      {QarvNSOSStatusErrorDomain, -9999, "OS status -9999"},
      {QarvFTPEngineErrorDomain, 67, "The login was refused (FTP/SFTP error 67)"},
      {QarvFTPEngineErrorDomain, 1234, "FTP/SFTP error 1234"},
      {QarvStreamErrorCustomDomain, 7, "Stream error 7"},
      {"org.example", 5, "org.example error 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(QarvOSError(c.domain, c.code).localizedDescription(), c.text);
}

TEST(QarvErrorTest, ByteCountsRoundAcrossUnits) {
  EXPECT_EQ(QarvErrorInfoFormatter::byteCount(1), "1 byte");
  EXPECT_EQ(QarvErrorInfoFormatter::byteCount(999), "999 bytes");
  EXPECT_EQ(QarvErrorInfoFormatter::byteCount(1000), "1.0 KB");
  EXPECT_EQ(QarvErrorInfoFormatter::byteCount(999'999), "1.0 MB");
  EXPECT_EQ(QarvErrorInfoFormatter::byteCount(std::numeric_limits<std::uint64_t>::max()), "18.4 EB");
}

TEST(QarvErrorTest, PlistRoundTripKeepsNumberInformationAndUnderlyingError) {
  QarvError error = QarvError::errorWithNumber(
      -17, {{"when", PlistDate{12.5}},
            {"bytes", PlistData{0, 255}},
            {"list", PlistArray{1, "two", 3.0}},
            {QarvUnderlyingErrorKey, QarvOSError(QarvFTPEngineErrorDomain, 0, {{"k", true}}).toPlist()}});
  QarvError back = QarvError::fromPlist(error.toPlist());
  EXPECT_EQ(back, error);
  ASSERT_TRUE(back.underlyingError());
  EXPECT_EQ(*back.underlyingError(), QarvOSError(QarvFTPEngineErrorDomain, 0, {{"k", true}}));
}

TEST(QarvErrorTest, FromPlistRefusesWhatIsNotAnError) {
  const PlistValue bad[] = {
      PlistValue("QarvError"),
      PlistDict{{"$class", "QarvScript"}, {"code", 1}},
      PlistDict{{"$class", "QarvError"}},
      PlistDict{{"$class", "QarvError"}, {"code", "1000"}},
      PlistDict{{"$class", "QarvError"}, {"code", std::int64_t{1} << 40}},
      PlistDict{{"$class", "QarvError"}, {"code", 1}, {"userInfo", PlistArray{}}},
  };
  for (const PlistValue& value : bad) EXPECT_THROW(QarvError::fromPlist(value), PlistError);
  EXPECT_THROW(QarvOSError::fromPlist(PlistDict{{"$class", "QarvOSError"}, {"domain", 1}, {"code", 2}}), PlistError);
}

}  // namespace
