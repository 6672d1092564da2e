/*
 * isIgnored answers from the running script's own set. setIgnored loads the file anew, edits that
 * copy's set and synchronizes it, and only then moves the result into the running script. A throw
 * at any step therefore leaves the running copy unchanged and is only logged.
 */
#include "QarvIgnoredErrors.h"

#include "QarvScript.h"
#include "SystemLog.h"

bool QarvIgnoredErrors::isIgnored(const QarvScript& script, QarvErrorNumber number) {
  return script.ignoredErrorCodesIndexes().contains(static_cast<int>(number));
}

void QarvIgnoredErrors::setIgnored(QarvScript& script, QarvErrorNumber number, bool ignore) {
  try {
    std::unique_ptr<QarvScript> onDisk = QarvScript::load(script.scriptFilePath());
    std::set<int> numbers = onDisk->ignoredErrorCodesIndexes();
    if (ignore)
      numbers.insert(static_cast<int>(number));
    else
      numbers.erase(static_cast<int>(number));
    onDisk->setIgnoredErrorCodesIndexes(numbers);
    onDisk->synchronize();
    script.setIgnoredErrorCodesIndexes(std::move(numbers));
  } catch (const std::exception& e) {
    SystemLog::write(std::string("Execption:") + e.what());
  }
}
