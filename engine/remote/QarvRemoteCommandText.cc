#include "QarvRemoteCommandText.h"

#include <cerrno>

#include "QarvCopyObjectException.h"
#include "QarvErrorConstants.h"

bool QarvRemoteCommandText::isSendable(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void QarvRemoteCommandText::requireSendable(std::string_view text, QarvErrorNumber errorNumber,
                                            std::optional<std::string> itemURL) {
  if (!isSendable(text))
    throw QarvCopyObjectException(errorNumber, QarvNSPOSIXErrorDomain, EINVAL, std::nullopt, std::move(itemURL));
}

std::string QarvRemoteCommandText::sftpQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}
