/*
 * Reads the attributes at once, so the returned item already reflects whatever is at the path, or
 * its absence.
 */
#include "QarvMDResultFSObjectInfo.h"

QarvMDResultFSObjectInfo::Ref QarvMDResultFSObjectInfo::create(const std::string& path) {
  Ref item = Ref::adopt(new QarvMDResultFSObjectInfo(path));
  item->refreshInfo();
  return item;
}
