#pragma once
// One line of a run log: what the engine did to one item (the action's kind number), the source and
// destination URLs when there are any, the error it met if any, and when it was logged.
// Stored as { "$class": "QarvScriptLogEntry", "kind", "sourceURL", "destURL", "error", "date" }.
// Plain value; any thread. The stored-form constructor throws QarvScriptFormatError.

#include <cstdint>
#include <optional>
#include <string>

#include "PlistValue.h"
#include "QarvError.h"

class QarvScriptLogEntry {
 public:
  static constexpr const char* kClassName = "QarvScriptLogEntry";

  QarvScriptLogEntry(std::int64_t kind, std::optional<std::string> sourceURL, std::optional<std::string> destURL,
                     std::optional<QarvError> error, PlistDate date);
  // `path` names the entry in errors.
  static QarvScriptLogEntry fromPlist(const PlistValue& stored, const std::string& path);
  PlistValue toPlist() const;

  std::int64_t kind() const { return kind_; }
  const std::optional<std::string>& sourceURL() const { return sourceURL_; }
  const std::optional<std::string>& destURL() const { return destURL_; }
  const std::optional<QarvError>& error() const { return error_; }
  PlistDate date() const { return date_; }
  // An error that counts as one: items left out by the filters or cancelled (13000-13002) do not.
  bool countsAsError() const;

 private:
  std::int64_t kind_;
  std::optional<std::string> sourceURL_;
  std::optional<std::string> destURL_;
  std::optional<QarvError> error_;
  PlistDate date_;
};
