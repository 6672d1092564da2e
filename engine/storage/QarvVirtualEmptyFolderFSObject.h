#pragma once
// A folder that does not exist and has no content. The comparison puts it on the side where a
// folder is missing, so that the other side's content can be walked against nothing; asking it
// for a child gives another such folder.
//
// Ownership and threads: see QarvFSObjectInfo; holds a reference on its parent. Never throws
// beyond std::bad_alloc.

#include "QarvFSObjectInfo.h"

class QarvVirtualEmptyFolderFSObject : public QarvFSObjectInfo {
 public:
  QarvVirtualEmptyFolderFSObject(std::string itemName, QarvFSObjectInfo* parentFolder)
      : QarvFSObjectInfo(std::move(itemName), parentFolder, 0) {}
  static QarvFSObjectRef create(std::string itemName, QarvFSObjectInfo* parentFolder);

  // Lists nothing and leaves `gotItems` as it is.
  void getDirectoryContent(std::vector<QarvFSObjectRef>&, bool, bool*) override {}
  QarvFSObjectRef copyVirtualSubItemWithName(const std::string& childName) override;
  void refreshInfo() override {}
  // None: nothing is there. Errors name it by its parent's URL and its name instead.
  std::optional<Url> copyURL() override { return std::nullopt; }
  bool isDirectory() const override { return true; }
  int getTypeID() const override { return QarvFSTypeVirtualEmptyFolder; }
};
