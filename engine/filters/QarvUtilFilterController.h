#pragma once
// Decides, item by item, whether an item met by the comparison takes part in the run. It combines the
// script's filter rules (turned into QarvFilter objects, combined by "any"/"all" and leave-out/keep-only),
// the system exclusions (QarvSystemFilter) and the files behind a disk-image destination.
//
// One per run, made on the run thread with the script controller and reachable through sharedInstance()
// while it lives. filter() runs on the comparison thread (and for the roots on the thread that starts
// it); nothing but the system filter's root exclusions changes while a comparison runs.
//
// Throws QarvCopyObjectException: from the constructor and addExceptionEntry, 1000 (a rule without its
// value, or leave-out rules that would leave out every item) and 10000 (unknown rule class, condition or
// kind); from filter(), 13000 (left out by the rules, with the item), 13002 (left out by the system or the
// disk-image files) and 10300 (an item the run's user cannot read).

#include <functional>
#include <memory>
#include <vector>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"
#include "QarvRunFilterController.h"
#include "QarvSystemFilter.h"

class QarvFileSystemObject;
class QarvScript;
class QarvScriptException;

class QarvUtilFilterController : public QarvRunFilterController {
 public:
  // Makes the object a path rule names; throws QarvCopyObjectException, or answers none, when it cannot.
  using PathResolver = std::function<QarvFSObjectRef(const QarvFileSystemObject&)>;

  // `resolvePath` defaults to local locations only (a rule naming a server item is skipped and logged).
  explicit QarvUtilFilterController(const QarvScript& script, PathResolver resolvePath = {});
  ~QarvUtilFilterController() override;

  static QarvUtilFilterController* sharedInstance();

  // Returns normally when the item takes part; throws when it is left out.
  virtual void filter(QarvFSObjectInfo* item);
  virtual void registerRootDirectory(QarvFSObjectInfo* root) { systemFilter->registerRootDirectory(root); }
  void prepareDMGFilter() override;
  virtual bool isFilterByTypeEnabled() const { return false; }

  void addExceptionEntry(const QarvScriptException& entry);
  QarvSystemFilter* getSystemFilter() { return systemFilter.get(); }

 private:
  void filterUserRules(QarvFSObjectInfo* item) const;
  void filterInsidePackage(QarvFSObjectInfo* item) const;
  void refuseRulesLeavingOutEverything() const;

  const QarvScript& script;
  PathResolver resolvePath;
  std::vector<std::unique_ptr<QarvFilter>> userFilters;
  bool allCriteriaRequired = false;
  bool keepOnlyMatching = false;
  std::unique_ptr<QarvSystemFilter> systemFilter;
  std::vector<std::unique_ptr<QarvFilter>> diskImageFilters;
};
