#pragma once
// Typed, checked reads from one stored dictionary of a script file. Every read names its key path
// ("schedulingOptions.schedulingTable[2].units") in the QarvScriptFormatError it throws when the stored
// value has the wrong type, so a damaged file is reported precisely instead of being half-read.
// Absent keys give the caller's fallback. Holds a reference to the dictionary: keep it alive.
// Plain value object; any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PlistArchive.h"
#include "PlistValue.h"
#include "QarvScriptFormatError.h"

class QarvPlistReader {
 public:
  QarvPlistReader(const PlistDict& dict, std::string path) : dict_(dict), path_(std::move(path)) {}

  // Reads a value that must be a dictionary; `what` names it in the error.
  static const PlistDict& requireDict(const PlistValue& value, const std::string& what);
  // Decodes an archived object with one of the classes the registry knows. Errors from inside the object
  // (whose key paths are relative to it) come out prefixed with `path`.
  template <class Base>
  static std::unique_ptr<Base> decodeObject(const PlistArchive::Registry<Base>& registry, const PlistValue& stored,
                                            const std::string& path) {
    try {
      return registry.decode(stored);
    } catch (const QarvScriptFormatError& e) {
      throw QarvScriptFormatError(path.empty() ? e.what() : path + "." + e.what());
    } catch (const PlistError& e) {
      throw QarvScriptFormatError(path.empty() ? e.what() : path + ": " + e.what());
    }
  }

  const PlistDict& dict() const { return dict_; }
  const std::string& path() const { return path_; }
  std::string pathOf(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
  bool has(const std::string& key) const { return dict_.count(key) != 0; }

  bool boolean(const std::string& key, bool fallback) const;
  std::int64_t integer(const std::string& key, std::int64_t fallback) const;
  // An integer that must lie in [min, max].
  std::int64_t integerIn(const std::string& key, std::int64_t fallback, std::int64_t min, std::int64_t max) const;
  std::string string(const std::string& key, const std::string& fallback) const;
  std::optional<std::string> optionalString(const std::string& key) const;
  std::optional<PlistDate> optionalDate(const std::string& key) const;
  PlistData data(const std::string& key) const;
  // nullptr when absent.
  const PlistDict* optionalDict(const std::string& key) const;
  // A stored object (a dictionary) for a decoder; nullptr when absent.
  const PlistValue* optionalObject(const std::string& key) const { return typed(key, PlistValue::Type::Dict); }
  const PlistArray* optionalArray(const std::string& key) const;
  // An array whose elements must all be strings; empty when absent.
  std::vector<std::string> stringArray(const std::string& key) const;
  QarvPlistReader child(const std::string& key, const PlistDict& childDict) const {
    return QarvPlistReader(childDict, pathOf(key));
  }

 private:
  const PlistValue* typed(const std::string& key, PlistValue::Type type) const;

  const PlistDict& dict_;
  std::string path_;
};
