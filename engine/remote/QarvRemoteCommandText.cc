/*
 * Checks texts for CR, LF and NUL before they go into a command, throwing a non-fatal item error,
 * and wraps SFTP arguments in double quotes.
 */
#include "QarvRemoteCommandText.h"

#include <cerrno>

#include "QarvCopyObjectException.h"
#include "QarvErrorConstants.h"
#include "Url.h"

bool QarvRemoteCommandText::isSendable(std::string_view text) { return !Url::holdsLineBreakOrNul(text); }

void QarvRemoteCommandText::requireSendable(std::string_view text, QarvErrorNumber errorNumber,
                                            std::optional<std::string> itemURL) {
  if (!isSendable(text))
    throw QarvCopyObjectException(errorNumber, QarvNSPOSIXErrorDomain, EINVAL, std::nullopt, std::move(itemURL));
}

std::string QarvRemoteCommandText::sftpQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // A backslash goes before each backslash or quote, so "/d/a"b" becomes "/d/a\"b" inside the
    // quotes.
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}
