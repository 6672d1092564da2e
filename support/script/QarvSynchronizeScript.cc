#include "QarvSynchronizeScript.h"

QarvSynchronizeScript::QarvSynchronizeScript(const QarvPlistReader& stored) : QarvScript(stored) {
  if (const PlistDict* options = stored.optionalDict("synchronisationOptions"))
    synchronisationOptions_ = QarvSynchronisationOptions(stored.child("synchronisationOptions", *options));
}
