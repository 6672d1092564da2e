#pragma once
// What a storage object may ask of the comparison it is a root of: work the run must do once
// every item is written. A source on a server files the folding of its AppleDouble companions
// into the local folder it is restored into.
//
// Implemented by the comparison, which files the work in the run's action queue by its weight
// and announces it as planned. Threads: the run thread, while the comparison is being set up.
// Never throws beyond std::bad_alloc.

class QarvFSObjectInfo;

class QarvFollowUpActions {
 public:
  virtual ~QarvFollowUpActions() = default;

  // Companions "._" + name written into `folder` (a local folder) are folded back into their
  // items after every copy of the run.
  virtual void fileResourceForkFixup(QarvFSObjectInfo* folder) = 0;

  // What a server source answers for a destination: only a local folder can take a restore from
  // a server, and its companions are folded back once the copies are done. False otherwise.
  bool acceptServerRestoreInto(QarvFSObjectInfo* destination);
};
