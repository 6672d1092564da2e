#include "QarvFileSystemObject.h"

#include <cstring>

bool QarvFileSystemObject::isEqualTo(const QarvFileSystemObject& other) const {
  return std::strcmp(className(), other.className()) == 0 && identityKey() == other.identityKey();
}
