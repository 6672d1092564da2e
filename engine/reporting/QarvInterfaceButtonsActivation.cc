#include "QarvInterfaceButtonsActivation.h"

void QarvInterfaceButtonsActivation::setEnabled(QarvInterfaceButton button, bool enabled) {
  enabled_[static_cast<std::size_t>(button)] = enabled;
}

bool QarvInterfaceButtonsActivation::isEnabled(QarvInterfaceButton button) const {
  return enabled_[static_cast<std::size_t>(button)];
}

PlistDict QarvInterfaceButtonsActivation::copyPropertyListValue() const {
  return {{"play", isEnabled(QarvInterfaceButton::Play)},
          {"pause", isEnabled(QarvInterfaceButton::Pause)},
          {"stop", isEnabled(QarvInterfaceButton::Stop)},
          {"skip", isEnabled(QarvInterfaceButton::Skip)}};
}
