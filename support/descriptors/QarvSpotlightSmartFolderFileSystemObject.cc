/*
 * Describes a backup source chosen by one query string over a list of scope paths, with a flag for
 * name clashes among the results. The plist-reading constructor and writeKnownKeys use the same
 * three keys, so a stored descriptor reads back into the same fields. identityKey and
 * displayDescription are both built from the query and the scopes.
 */
#include "QarvSpotlightSmartFolderFileSystemObject.h"

// A missing query reads as an empty string and a missing flag as false; sources takes whatever
// stringArray returns for the key.
QarvSpotlightSmartFolderFileSystemObject::QarvSpotlightSmartFolderFileSystemObject(const QarvPlistReader& stored)
    : QarvFileSystemObject(stored.dict()),
      fixedPredicateString_(stored.string("fixedPredicateString", "")),
      sources_(stored.stringArray("sources")),
      copyOnlyTheLatestFileWhenConflicts_(stored.boolean("copyOnlyTheLatestFileWhenConflicts", false)) {}

std::unique_ptr<QarvFileSystemObject> QarvSpotlightSmartFolderFileSystemObject::copy() const {
  return std::make_unique<QarvSpotlightSmartFolderFileSystemObject>(*this);
}

std::string QarvSpotlightSmartFolderFileSystemObject::displayDescription() const {
  std::string text = "smart folder \"" + fixedPredicateString_ + "\" in";
  if (sources_.empty()) text += " the home folder";
  for (const std::string& scope : sources_) text += " " + scope;
  if (copyOnlyTheLatestFileWhenConflicts_) text += ", only the latest file of each name";
  return text;
}

// Example: query q with scopes /A and /B gives "q\n/A\n/B"; the conflict flag is not part of the
// key.
std::string QarvSpotlightSmartFolderFileSystemObject::identityKey() const {
  std::string key = fixedPredicateString_;
  for (const std::string& scope : sources_) key += '\n' + scope;
  return key;
}

// The keys written here are the ones the plist constructor reads.
void QarvSpotlightSmartFolderFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  writeClass(dict);
  dict["fixedPredicateString"] = fixedPredicateString_;
  dict["sources"] = PlistArray(sources_.begin(), sources_.end());
  dict["copyOnlyTheLatestFileWhenConflicts"] = copyOnlyTheLatestFileWhenConflicts_;
}
