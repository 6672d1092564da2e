/*
 * Builds mail bodies either directly or from an attribute's plist form, merging adjacent text runs
 * as they are added.
 */
#include "UxMailBody.h"

UxMailBody UxMailBody::plain(std::string text) {
  UxMailBody body;
  body.text = std::move(text);
  return body;
}

UxMailBody UxMailBody::styledText(std::vector<Run> runs) {
  UxMailBody body;
  body.styled = true;
  for (Run& run : runs) {
    // Merging example: the runs "a", "b", an attachment, "c" become "ab", the attachment, "c".
    if (auto* text = std::get_if<std::string>(&run); text && !body.runs.empty()) {
      if (auto* previous = std::get_if<std::string>(&body.runs.back())) {
        *previous += *text;
        continue;
      }
    }
    body.runs.push_back(std::move(run));
  }
  return body;
}

std::optional<UxMailBody> UxMailBody::fromPlist(const PlistValue* value) {
  if (!value) return std::nullopt;
  if (value->isString()) return plain(value->string());
  if (!value->isArray()) return std::nullopt;
  std::vector<Run> runs;
  // An empty array gives a styled body with no runs; an item of any other kind, or a dictionary
  // without data under Data, rejects the whole body.
  for (const PlistValue& item : value->array()) {
    if (item.isString()) {
      runs.emplace_back(item.string());
    } else if (item.isData()) {
      runs.emplace_back(UxMailAttachment{"htmlContent.html", "text/html",
                                         std::string(item.data().begin(), item.data().end())});
    } else if (item.isDict()) {
      const PlistValue* data = item.find("Data");
      if (!data || !data->isData()) return std::nullopt;
      // A missing or non-string Filename or Mimetype becomes an empty string.
      runs.emplace_back(UxMailAttachment{item.get("Filename", "").stringOr(""), item.get("Mimetype", "").stringOr(""),
                                         std::string(data->data().begin(), data->data().end())});
    } else {
      return std::nullopt;
    }
  }
  return styledText(std::move(runs));
}
