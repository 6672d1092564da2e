#pragma once
// One criterion of a script's filter rules: answers whether an item matches it. Concrete filters keep the
// single value they were made with. Made and owned by the filter controller for one run; called from the
// comparison thread (and, for the roots, the thread that starts it). Matching never throws: an answer the
// item cannot give (no date, no name extension) is "no match".

class QarvFSObjectInfo;

class QarvFilter {
 public:
  virtual ~QarvFilter() = default;
  QarvFilter() = default;
  QarvFilter(const QarvFilter&) = delete;
  QarvFilter& operator=(const QarvFilter&) = delete;

  virtual bool exceptionMatchedBy(QarvFSObjectInfo* item) = 0;
  // The criterion only means something for files: the controller skips it for folders that are not packages.
  virtual bool onlyFilerFiles() const { return false; }
  // The criterion still applies to items inside a package.
  virtual bool worksWithFileWithinPackages() const { return false; }
};
