/*
 * Checks that texts with line ends or NUL are refused with the given item error, and that quoting
 * survives being read back by a client-style parser.
 */
#include "QarvRemoteCommandText.h"

#include <gtest/gtest.h>

#include "QarvCopyObjectException.h"
#include "QarvErrorConstants.h"

namespace {

using namespace std::string_literals;

// Reads one double-quoted argument the way the SFTP client side does: "\" escapes the next
// quote or backslash, the first unescaped quote ends the argument. Returns the argument and the
// text left after it.
std::pair<std::string, std::string> readQuotedArgument(const std::string& command) {
  std::string argument;
  std::size_t i = 1;
  for (; i < command.size() && command[i] != '"'; ++i) {
    // The character after a backslash is taken as it stands, so an escaped quote does not end the
    // argument.
    if (command[i] == '\\') ++i;
    argument += command[i];
  }
  // Whatever follows the closing quote; the tests expect nothing, which shows the argument ended
  // at the final quote and not earlier.
  return {argument, command.substr(i + 1)};
}

TEST(QarvRemoteCommandText, LineEndsAndNulNeverReachACommand) {
  // The first text would carry a second command after the line end; a lone "\n" and an embedded
  // NUL are refused too.
  for (const std::string& bad : {"v\r\nDELE canary"s, "a\rb"s, "a\nb"s, "nul\0x"s, "\n"s}) {
    EXPECT_FALSE(QarvRemoteCommandText::isSendable(bad));
    try {
      QarvRemoteCommandText::requireSendable(bad, QarvErrorFileNotCopied, "ftp://h/d/x");
      ADD_FAILURE() << "accepted a path with a line end or NUL";
    } catch (const QarvCopyObjectException& e) {
      EXPECT_EQ(e.getQarvErrorCode(), QarvErrorFileNotCopied);
      EXPECT_FALSE(e.isFatal());
      EXPECT_EQ(e.getErrorDomain(), QarvNSPOSIXErrorDomain);
    }
  }
  // Quotes, runs of spaces, percent signs, backslashes, non-ASCII bytes and the empty text all
  // pass, because only CR, LF and NUL count.
  for (const std::string& good : {"/d/x\"y"s, "/d/ a-b  "s, "/d/%23#\\'"s, "\xc3\xa9"s, ""s})
    EXPECT_NO_THROW(QarvRemoteCommandText::requireSendable(good, QarvErrorFileNotCopied)) << good;
}

TEST(QarvRemoteCommandText, AQuotedPathIsReadBackWholeWhateverQuotesAndBackslashesItHolds) {
  // A trailing backslash is doubled, so it cannot escape the closing quote.
  for (const std::string path : {"/d/a\"b", "/d/y\\\"z", "/d/x\"", "/d/end\\", "/d/plain name", "/d/\"\" rm /"}) {
    const std::string quoted = QarvRemoteCommandText::sftpQuoted(path);
    const auto [argument, rest] = readQuotedArgument(quoted);
    EXPECT_EQ(argument, path) << quoted;
    EXPECT_EQ(rest, "") << quoted;
  }
  EXPECT_EQ(QarvRemoteCommandText::sftpQuoted("/d/a\"b"), "\"/d/a\\\"b\"");
}

}  // namespace
