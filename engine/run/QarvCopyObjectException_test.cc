/*
 * Unit tests that pin the exception's contract. They cover the fatal threshold at 10000, the two
 * numbers that still count an item as copied, and how item URLs and FTP replies land in the
 * information dictionary. They also cover the stream-domain mapping, copyError leaving the
 * exception untouched, and what() text, including its refresh after a later addition. The last
 * test checks that QarvDatabaseNotMountedException keeps its medium identifier, or its absence.
 */
#include "QarvCopyObjectException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "QarvDatabaseNotMountedException.h"
#include "QarvErrorConstants.h"

namespace {

// The cases straddle the boundary: 9999 is the last fatal number and 10000 the first non-fatal
// one.
TEST(QarvCopyObjectExceptionTest, NumbersBelowTenThousandAreFatal) {
  const std::pair<int, bool> cases[] = {{1, true},       {5000, true},     {9999, true},
                                        {10000, false},  {30015, false},   {465748, false}};
  for (auto [number, fatal] : cases) EXPECT_EQ(QarvCopyObjectException(number).isFatal(), fatal) << number;
}

TEST(QarvCopyObjectExceptionTest, OnlyAttributeAndRemoteLinkErrorsCountTheItemAsCopied) {
  // The near neighbours 10300 and 10320, and a fatal number, show that only the two listed codes
  // count as copied.
  const std::pair<int, bool> cases[] = {{10200, true}, {10321, true}, {10300, false}, {10320, false}, {2000, false}};
  for (auto [number, copied] : cases)
    EXPECT_EQ(QarvCopyObjectException(number).doesNotMeansThatItemIsNotCopied(), copied) << number;
}

TEST(QarvCopyObjectExceptionTest, ItemUrlWithoutDictionaryMakesAOneKeyDictionary) {
  QarvCopyObjectException e(10300, std::nullopt, 0, std::nullopt, "file:///tmp/a");
  ASSERT_TRUE(e.getInfoDict());
  EXPECT_EQ(*e.getInfoDict(), (PlistDict{{QarvErrorFailingURLStringKey, "file:///tmp/a"}}));
}

TEST(QarvCopyObjectExceptionTest, ItemUrlIsAddedToTheGivenDictionary) {
  QarvCopyObjectException e(10300, std::nullopt, 0, PlistDict{{"k", 1}}, "file:///tmp/a");
  EXPECT_EQ(*e.getInfoDict(), (PlistDict{{"k", 1}, {QarvErrorFailingURLStringKey, "file:///tmp/a"}}));
  // Without an item URL or a dictionary there is no dictionary at all, not an empty one.
  EXPECT_FALSE(QarvCopyObjectException(10300).getInfoDict());
}

TEST(QarvCopyObjectExceptionTest, CopyErrorKeepsAnUnderlyingErrorWithCodeZero) {
  // Code 0 is chosen to show that a domain alone, not a non-zero code, produces the underlying
  // error.
  QarvCopyObjectException e(2000, std::string(QarvFTPEngineErrorDomain), 0, PlistDict{{"itemData", "x"}});
  QarvError error = e.copyError();
  EXPECT_EQ(error.code(), 2000);
  EXPECT_EQ(error.userInfo().at("itemData"), PlistValue("x"));
  ASSERT_TRUE(error.underlyingError());
  EXPECT_EQ(error.underlyingError()->domain(), QarvFTPEngineErrorDomain);
  EXPECT_EQ(error.underlyingError()->code(), 0);
  // The underlying error exists only in the returned QarvError; the exception's dictionary stays
  // as constructed.
  EXPECT_EQ(e.getInfoDict()->count(QarvUnderlyingErrorKey), 0u);  // the exception itself is unchanged
}

TEST(QarvCopyObjectExceptionTest, CopyErrorWithoutDomainHasNoUnderlyingError) {
  QarvError error = QarvCopyObjectException(10000).copyError();
  EXPECT_TRUE(error.userInfo().empty());
  EXPECT_FALSE(error.underlyingError());
  // With no domain and no information, the user info is empty and the description comes from the
  // number alone.
  EXPECT_EQ(error.localizedDescription(), "The operation could not be done on this item.");
}

TEST(QarvCopyObjectExceptionTest, StreamErrorDomainsMapAndKeepTheCode) {
  const std::pair<long, const char*> cases[] = {
      {1, QarvNSPOSIXErrorDomain}, {2, QarvNSOSStatusErrorDomain}, {3, QarvStreamErrorCustomDomain}};
  for (auto [streamDomain, domain] : cases) {
    // A negative code checks that the value passes through unchanged for every domain.
    QarvCopyObjectException e = QarvCopyObjectException::fromStreamError(10300, streamDomain, -42);
    EXPECT_EQ(e.getErrorDomain(), domain);
    EXPECT_EQ(e.getOSErrorCode(), -42);
    EXPECT_FALSE(e.getInfoDict());
  }
}

TEST(QarvCopyObjectExceptionTest, FtpReplyTravelsInTheInformation) {
  auto e = QarvCopyObjectException::withFTPReply(10340, QarvFTPEngineErrorDomain, 21, "550 No such file");
  EXPECT_EQ(*e.getInfoDict(), (PlistDict{{QarvFTPResultKey, "550 No such file"}}));
  EXPECT_EQ(e.copyFTPError(), "550 No such file");
  // The reply stored in the information reaches the user-visible failure reason through copyError.
  EXPECT_NE(e.copyError().localizedFailureReason().find("Server reply: 550 No such file"), std::string::npos);
  EXPECT_FALSE(QarvCopyObjectException(10340).copyFTPError());
}

TEST(QarvCopyObjectExceptionTest, AddItemToDictKeepsOldKeys) {
  QarvCopyObjectException e(10300, std::nullopt, 0, PlistDict{{"a", 1}, {"b", 2}});
  // Overwrites key "b" and adds "c"; "a" must survive both calls.
  e.addItemToDict("b", 3);
  e.addItemToDict("c", "new");
  EXPECT_EQ(*e.getInfoDict(), (PlistDict{{"a", 1}, {"b", 3}, {"c", "new"}}));

  QarvCopyObjectException bare(10300);
  bare.addItemToDict("only", true);
  EXPECT_EQ(*bare.getInfoDict(), (PlistDict{{"only", true}}));
}

TEST(QarvCopyObjectExceptionTest, ThrownByValueItTellsWhatHappened) {
  // Thrown by value and caught through the std::exception base, so the overridden what() is what
  // gets called.
  try {
    throw QarvCopyObjectException::posix(QarvErrorFileNotCopied, ENOENT, "file:///src/a");
  } catch (const std::exception& caught) {
    std::string text = caught.what();
    EXPECT_NE(text.find("error 10300: The file could not be copied."), std::string::npos) << text;
    EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    EXPECT_NE(text.find(QarvNSPOSIXErrorDomain), std::string::npos) << text;
    EXPECT_NE(text.find("item file:///src/a"), std::string::npos) << text;
  }
}

TEST(QarvCopyObjectExceptionTest, WhatFollowsLaterAdditions) {
  QarvCopyObjectException e(10340);
  // Calling what() first builds the cache; the later addition must invalidate it, or the URL would
  // be missing.
  EXPECT_EQ(std::string(e.what()).find("file:///x"), std::string::npos);
  e.addItemToDict(QarvErrorFailingURLStringKey, "file:///x");
  EXPECT_NE(std::string(e.what()).find("item file:///x"), std::string::npos);
}

TEST(QarvDatabaseNotMountedExceptionTest, KeepsTheMediumIdentifier) {
  QarvDatabaseNotMountedException withId("1234-ABCD");
  EXPECT_EQ(withId.copyMediaUUID(), "1234-ABCD");
  EXPECT_NE(std::string(withId.what()).find("1234-ABCD"), std::string::npos);
  // A missing identifier stays missing; this is the case the executor gives up on without asking
  // for a medium.
  EXPECT_FALSE(QarvDatabaseNotMountedException(std::nullopt).copyMediaUUID());
}

}  // namespace
