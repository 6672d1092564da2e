#pragma once
// Descriptor of a smart folder given by a list of predicates that must all hold (joined with "and"), searched
// in `allScopePaths`. Stored as { "$class": "QarvSpotlightSmartFolderMutableFileSystemObject",
// "fixedPredicates": [...], "allScopePaths": [...], "copyOnlyTheLatestFileWhenConflicts" }.

#include <memory>
#include <string>
#include <vector>

#include "QarvSpotlightSmartFolderFileSystemObject.h"

class QarvSpotlightSmartFolderMutableFileSystemObject : public QarvSpotlightSmartFolderFileSystemObject {
 public:
  static constexpr const char* kClassName = "QarvSpotlightSmartFolderMutableFileSystemObject";

  QarvSpotlightSmartFolderMutableFileSystemObject(std::vector<std::string> fixedPredicates,
                                                  std::vector<std::string> allScopePaths);
  explicit QarvSpotlightSmartFolderMutableFileSystemObject(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvFileSystemObject> copy() const override;
  std::string displayDescription() const override;
  std::string identityKey() const override;

  const std::vector<std::string>& fixedPredicates() const { return fixedPredicates_; }
  const std::vector<std::string>& allScopePaths() const { return allScopePaths_; }

 private:
  void writeKnownKeys(PlistDict& dict) const override;

  std::vector<std::string> fixedPredicates_;
  std::vector<std::string> allScopePaths_;
};
