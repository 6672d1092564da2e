// Lists a smart folder the way a run's comparison does and prints how many items it holds, so that
// bench/run can time the query beside find(1) doing the same test on the same tree.
//
//   StovaneQueryBench QUERY SCOPE...

#include <cstdio>
#include <vector>

#include "QarvMDObjectInfo.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: StovaneQueryBench QUERY SCOPE...\n");
    return 2;
  }
  QarvMDObjectInfo folder(argv[1], std::vector<std::string>(argv + 2, argv + argc), QarvMDObjectInfoRename, {});
  std::vector<QarvFSObjectRef> items;
  bool gotItems = false;
  try {
    folder.getDirectoryContent(items, true, &gotItems);
  } catch (const QarvCopyObjectException& error) {
    std::fprintf(stderr, "StovaneQueryBench: %s\n", error.what());
    return 1;
  }
  std::printf("%zu\n", items.size());
  return 0;
}
