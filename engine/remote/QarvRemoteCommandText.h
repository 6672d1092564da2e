#pragma once
// Forms the text of what is sent to FTP and SFTP servers from paths and link texts. A server
// reads a command up to its line end, so a path holding CR, LF or NUL would end the command
// early and let the rest be read as a command of its own: such a path fails its item and is
// never sent. SFTP commands quote their paths, and the quoting escapes "\" and "\"" so that a
// name holding a quote cannot end the argument early (`rm "/d/a"b"` would remove "/d/a").
//
// Stateless; any thread. requireSendable throws QarvCopyObjectException.

#include <optional>
#include <string>
#include <string_view>

#include "QarvErrorNumber.h"

class QarvRemoteCommandText {
 public:
  // True when `text` holds no CR, LF or NUL.
  static bool isSendable(std::string_view text);
  // Throws item error `errorNumber` (POSIX domain, EINVAL, with `itemURL` when given) unless
  // `text` is sendable. Call it on every path and link text before it becomes part of a command.
  static void requireSendable(std::string_view text, QarvErrorNumber errorNumber,
                              std::optional<std::string> itemURL = std::nullopt);
  // `text` as one double-quoted SFTP argument.
  static std::string sftpQuoted(std::string_view text);
};
