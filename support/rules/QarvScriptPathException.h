#pragma once
// Rule on an item's location: `pathSearchValue` is a location descriptor; condition 0 "is", 4 "is not".
// Stored with the descriptor under "pathSearchValue".

#include <memory>

#include "QarvFileSystemObject.h"
#include "QarvScriptException.h"

class QarvScriptPathException : public QarvScriptException {
 public:
  static constexpr const char* kClassName = "QarvScriptPathException";

  QarvScriptPathException(std::int64_t condition, std::unique_ptr<QarvFileSystemObject> pathSearchValue)
      : QarvScriptException(condition), pathSearchValue_(std::move(pathSearchValue)) {}
  // Throws QarvScriptFormatError when the stored descriptor cannot be read.
  explicit QarvScriptPathException(const QarvPlistReader& stored);
  QarvScriptPathException(const QarvScriptPathException& other);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvScriptException> copy() const override {
    return std::make_unique<QarvScriptPathException>(*this);
  }
  std::string displayDescription() const override;

  // nullptr when the entry names no location.
  const QarvFileSystemObject* pathSearchValue() const { return pathSearchValue_.get(); }

 private:
  void writeKnownKeys(PlistDict& dict) const override;

  std::unique_ptr<QarvFileSystemObject> pathSearchValue_;
};
