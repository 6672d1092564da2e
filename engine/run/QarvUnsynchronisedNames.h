#pragma once
// The names a synchronisation run did not bring into agreement, by the folder that holds them:
// those of every action that failed, was skipped, disabled or dropped by a stop. The update of a
// folder pair's database asks for the names of its two folders and keeps their records as they
// were, so that a stopped or failed run does not record state it never reached.
//
// Folders are known by their printed location (valid also for items that do not exist), so the
// left and right item of an action and the folders of the pair's update meet whichever objects
// stand for them.
//
// Owned by the synchronisation executor; used on its thread only. Nothing here throws beyond
// std::bad_alloc.

#include <map>
#include <set>
#include <string>

class QarvFSObjectInfo;
class QarvObjectAction;

class QarvUnsynchronisedNames {
 public:
  // Notes the names of the items the action was planned for.
  void note(const QarvObjectAction& action);
  // The names noted in either folder of a pair.
  std::set<std::string> namesOfPair(QarvFSObjectInfo* leftFolder, QarvFSObjectInfo* rightFolder) const;

 private:
  void addNamesIn(QarvFSObjectInfo* folder, std::set<std::string>& out) const;

  std::map<std::string, std::set<std::string>> namesByFolder_;
};
