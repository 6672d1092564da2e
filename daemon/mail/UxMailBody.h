#pragma once
// The body of a mail: a plain string, sent as a single base64 text part, or styled text, a
// sequence of runs each sent as its own MIME part (text, or an attachment with its file name and
// type). In an attribute dictionary "Body" is a string, or an array whose items are strings (text
// runs), data (an HTML alternative named "htmlContent.html") or dictionaries "Filename",
// "Mimetype", "Data". Values; any thread.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PlistValue.h"

struct UxMailAttachment {
  std::string fileName;
  std::string mimeType;
  std::string data;
  bool operator==(const UxMailAttachment&) const = default;
};

struct UxMailBody {
  using Run = std::variant<std::string, UxMailAttachment>;

  bool styled = false;
  std::string text;       // a plain body
  std::vector<Run> runs;  // a styled body; neighbouring text runs are kept as one

  static UxMailBody plain(std::string text);
  static UxMailBody styledText(std::vector<Run> runs);
  // Nothing for a value that is neither form (or an array holding anything else).
  static std::optional<UxMailBody> fromPlist(const PlistValue* value);
};
