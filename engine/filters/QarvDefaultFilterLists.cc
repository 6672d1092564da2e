#include "QarvDefaultFilterLists.h"

#include <cstdlib>

#include "PlistFile.h"
#include "SystemLog.h"

std::string QarvDefaultFilterLists::dataDirectory() {
  const char* configured = std::getenv("STOVANE_DATA_DIR");
  return configured && *configured ? configured : STOVANE_INSTALLED_DATA_DIR;
}

void QarvDefaultFilterLists::appendFromFile(std::vector<std::string>& list, const std::string& name) {
  const std::string path = dataDirectory() + "/" + name + ".plist";
  PlistValue top;
  try {
    top = PlistFile::read(path);
  } catch (const PlistError& error) {
    SystemLog::write("Default filter list not loaded: " + std::string(error.what()));
    return;
  }
  if (!top.isArray()) {
    SystemLog::write("Default filter list not loaded: " + path + " does not hold an array");
    return;
  }
  for (const PlistValue& element : top.array())
    if (element.isString()) list.push_back(element.string());
}

const std::vector<std::string>& QarvDefaultFilterLists::ownNames() {
  // The synchronisation database, the marker of a running script, the copy of a backup's script and the
  // probe folder made to test a destination.
  static const std::vector<std::string> names = {".QvSyncDB", ".ZelkScriptUsed.qrvscript", ".ZelkBackupScript",
                                                 ".ZelkTestFile"};
  return names;
}
