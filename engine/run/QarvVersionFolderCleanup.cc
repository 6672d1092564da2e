#include "QarvVersionFolderCleanup.h"

#include "QarvObjectActionDeleteRightRecursive.h"

void QarvVersionFolderCleanup::run() {
  if (folder_->getName() != versionName_) return;
  folder_->refreshInfo();
  if (!folder_->exists() || !folder_->isDirectory()) return;
  QarvObjectActionDeleteRightRecursive deletion(folder_.get());
  deletion.run();
}
