#pragma once
// Turns one filter rule entry of a script into the filters that test it (one, or four for "office
// document"). Stateless; called on the run thread while the filter controller is made.
// Throws QarvCopyObjectException 1000 for a name or date rule without its value and 10000 for an unknown
// entry class, condition or kind, each with the rule under "reason". A path rule whose location cannot be
// made into an object adds nothing and is logged.

#include <functional>
#include <memory>
#include <vector>

#include "QarvFSObjectInfo.h"
#include "QarvFilter.h"

class QarvFileSystemObject;
class QarvScriptException;

class QarvExceptionEntryFilters {
 public:
  using Filters = std::vector<std::unique_ptr<QarvFilter>>;
  using PathResolver = std::function<QarvFSObjectRef(const QarvFileSystemObject&)>;

  static void append(const QarvScriptException& entry, const PathResolver& resolvePath, Filters& filters);
};
