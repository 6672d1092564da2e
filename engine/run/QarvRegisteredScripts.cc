/*
 * Finds a script file by its script name: it walks every folder listed under each user's
 * registeredScriptPaths in the preferences and loads each file to compare names.
 */
#include "QarvRegisteredScripts.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "QarvScript.h"

namespace {

std::vector<std::string> scriptFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  // A folder that cannot be opened or read ends its listing with what was gathered so far, instead
  // of throwing.
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (!name.empty() && name.front() != '.') files.push_back(entry->path().string());
  }
  // Sorting fixes which file wins when two in one folder share a script name.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::optional<std::string> QarvRegisteredScripts::findByName(const PlistDict& preferences, const std::string& name) {
  auto users = preferences.find("users");
  if (users == preferences.end() || !users->second.isDict()) return std::nullopt;
  for (const auto& [uid, user] : users->second.dict()) {
    const PlistValue* folders = user.find("registeredScriptPaths");
    if (!folders || !folders->isArray()) continue;
    for (const PlistValue& folder : folders->array()) {
      if (!folder.isString()) continue;
      for (const std::string& file : scriptFilesIn(folder.string())) {
        std::unique_ptr<QarvScript> script = QarvScript::scriptWithURL(file, nullptr);
        // A null script is passed over.
        if (script && script->name() == name) return file;
      }
    }
  }
  return std::nullopt;
}
