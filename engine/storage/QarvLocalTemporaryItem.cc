/*
 * Builds the item through the caller's `make`, under the final name first when one is set,
 * otherwise under fresh random names.
 */
#include "QarvLocalTemporaryItem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "QarvTemporaryName.h"

QarvLocalTemporaryItem::~QarvLocalTemporaryItem() {
  if (!created_) return;
  // EISDIR marks a folder, which needs AT_REMOVEDIR.
  if (::unlinkat(dirfd_, name_.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(dirfd_, name_.c_str(), AT_REMOVEDIR);
}

int QarvLocalTemporaryItem::create(const std::function<int(int dirfd, const std::string& name)>& make) {
  if (!finalName_.empty()) {
    name_ = finalName_;
    const int err = make(dirfd_, name_);
    // Only EEXIST, without requireFinalName, falls through to random names.
    if (err != EEXIST || finalOnly_) {
      created_ = inPlace_ = err == 0;
      return err;
    }
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    name_ = QarvTemporaryName::fresh();
    const int err = make(dirfd_, name_);
    if (err == EEXIST) continue;
    created_ = err == 0;
    inPlace_ = false;
    return err;
  }
  // Sixteen collisions in a row give up.
  return EEXIST;
}
