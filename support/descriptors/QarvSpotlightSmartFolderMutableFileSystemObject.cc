/*
 * Extends the query descriptor with a list of predicates and a list of scope paths, kept in fields
 * of its own. The list constructor leaves the base query and sources empty, so this class's
 * description and identity key read only the new lists, plus the conflict flag that still lives in
 * the base. The stored form holds the base keys and both lists, and the plist constructor reads
 * all of them back.
 */
#include "QarvSpotlightSmartFolderMutableFileSystemObject.h"

// The base gets an empty query and no sources, so the inherited fixedPredicateString() and
// sources() return empty values for descriptors made this way.
QarvSpotlightSmartFolderMutableFileSystemObject::QarvSpotlightSmartFolderMutableFileSystemObject(
    std::vector<std::string> fixedPredicates, std::vector<std::string> allScopePaths)
    : QarvSpotlightSmartFolderFileSystemObject("", {}),
      fixedPredicates_(std::move(fixedPredicates)),
      allScopePaths_(std::move(allScopePaths)) {}

QarvSpotlightSmartFolderMutableFileSystemObject::QarvSpotlightSmartFolderMutableFileSystemObject(
    const QarvPlistReader& stored)
    : QarvSpotlightSmartFolderFileSystemObject(stored),
      fixedPredicates_(stored.stringArray("fixedPredicates")),
      allScopePaths_(stored.stringArray("allScopePaths")) {}

std::unique_ptr<QarvFileSystemObject> QarvSpotlightSmartFolderMutableFileSystemObject::copy() const {
  return std::make_unique<QarvSpotlightSmartFolderMutableFileSystemObject>(*this);
}

// Example: predicates p and q with scope /A give: smart folder "p" and "q" in /A.
std::string QarvSpotlightSmartFolderMutableFileSystemObject::displayDescription() const {
  std::string text = "smart folder";
  for (std::size_t i = 0; i < fixedPredicates_.size(); ++i)
    text += (i == 0 ? " \"" : " and \"") + fixedPredicates_[i] + "\"";
  text += " in";
  if (allScopePaths_.empty()) text += " the home folder";
  for (const std::string& scope : allScopePaths_) text += " " + scope;
  if (copyOnlyTheLatestFileWhenConflicts()) text += ", only the latest file of each name";
  return text;
}

// The blank line between the lists keeps them apart. Predicates {a} with scopes {b} give
// "a\n\nb\n", while predicates {a, b} with no scopes give "a\nb\n\n", so the two never share a
// key.
std::string QarvSpotlightSmartFolderMutableFileSystemObject::identityKey() const {
  std::string key;
  for (const std::string& predicate : fixedPredicates_) key += predicate + '\n';
  key += '\n';
  for (const std::string& scope : allScopePaths_) key += scope + '\n';
  return key;
}

// The base writes its own keys first, then the two lists are added to the same dictionary.
void QarvSpotlightSmartFolderMutableFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  QarvSpotlightSmartFolderFileSystemObject::writeKnownKeys(dict);
  dict["fixedPredicates"] = PlistArray(fixedPredicates_.begin(), fixedPredicates_.end());
  dict["allScopePaths"] = PlistArray(allScopePaths_.begin(), allScopePaths_.end());
}
