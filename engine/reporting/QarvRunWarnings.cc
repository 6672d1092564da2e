#include "QarvRunWarnings.h"

#include <algorithm>

QarvRunWarnings& QarvRunWarnings::shared() {
  static QarvRunWarnings warnings;
  return warnings;
}

void QarvRunWarnings::add(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (std::find(texts_.begin(), texts_.end(), text) == texts_.end()) texts_.push_back(text);
}

std::vector<std::string> QarvRunWarnings::all() const {
  std::lock_guard lock(mutex_);
  return texts_;
}
