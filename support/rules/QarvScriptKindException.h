#pragma once
// Rule on the kind of an item: `kindValue` 0..8 picks a predefined kind (application, alias, ".DS_Store",
// image, movie, audio, text, office document, PDF); any other value uses `UIType`, a type identifier or, when
// it begins with ".", a file-name extension. Condition 0 is "is", 4 "is not".

#include <optional>
#include <string>

#include "QarvScriptException.h"

class QarvScriptKindException : public QarvScriptException {
 public:
  static constexpr const char* kClassName = "QarvScriptKindException";

  QarvScriptKindException(std::int64_t condition, std::optional<std::int64_t> kindValue,
                          std::optional<std::string> uiType)
      : QarvScriptException(condition), kindValue_(kindValue), uiType_(std::move(uiType)) {}
  explicit QarvScriptKindException(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptKindException>(*this);
  }
  std::string displayDescription() const override;

  const std::optional<std::int64_t>& kindValue() const { return kindValue_; }
  const std::optional<std::string>& UIType() const { return uiType_; }

 private:
  void writeKnownKeys(PlistDict& dict) const override;

  std::optional<std::int64_t> kindValue_;
  std::optional<std::string> uiType_;
};
