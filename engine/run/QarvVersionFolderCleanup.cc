#include "QarvVersionFolderCleanup.h"

#include "QarvObjectActionDeleteRightRecursive.h"

void QarvVersionFolderCleanup::run() {
  if (folder_->getName() != versionName_) return;
  folder_->refreshInfo();
  if (folder_->exists() && folder_->isDirectory()) {
    QarvObjectActionDeleteRightRecursive deletion(folder_.get());
    deletion.run();
    // The record stays while the folder does: the next run tries again.
    if (deletion.getError()) return;
  }
  record_.clear(versionName_);
}
