#pragma once
// Descriptor of a smart folder given by a query string: the files the metadata query finds in its scopes are
// backed up side by side into one destination folder.
// Stored as { "$class": "QarvSpotlightSmartFolderFileSystemObject", "fixedPredicateString", "sources": [scope
// paths], "copyOnlyTheLatestFileWhenConflicts" }. No scopes means everywhere.

#include <memory>
#include <string>
#include <vector>

#include "QarvFileSystemObject.h"
#include "QarvPlistReader.h"

class QarvSpotlightSmartFolderFileSystemObject : public QarvFileSystemObject {
 public:
  static constexpr const char* kClassName = "QarvSpotlightSmartFolderFileSystemObject";

  QarvSpotlightSmartFolderFileSystemObject(std::string fixedPredicateString, std::vector<std::string> sources)
      : fixedPredicateString_(std::move(fixedPredicateString)), sources_(std::move(sources)) {}
  explicit QarvSpotlightSmartFolderFileSystemObject(const QarvPlistReader& stored);

  const char* className() const override { return kClassName; }
  std::unique_ptr<QarvFileSystemObject> copy() const override;
  std::string url() const override { return "spotlight:"; }
  std::string name() const override { return "Spotlight"; }
  std::string displayDescription() const override;
  std::string identityKey() const override;

  const std::string& fixedPredicateString() const { return fixedPredicateString_; }
  // Scope paths the query searches.
  const std::vector<std::string>& sources() const { return sources_; }
  // Name clashes between results: true keeps one file per name, false renames the later ones with a counter.
  bool copyOnlyTheLatestFileWhenConflicts() const { return copyOnlyTheLatestFileWhenConflicts_; }
  void setCopyOnlyTheLatestFileWhenConflicts(bool latest) { copyOnlyTheLatestFileWhenConflicts_ = latest; }

 protected:
  void writeKnownKeys(PlistDict& dict) const override;

 private:
  std::string fixedPredicateString_;
  std::vector<std::string> sources_;
  bool copyOnlyTheLatestFileWhenConflicts_ = false;
};
