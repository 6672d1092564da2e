#include "QarvFileSystemObjectCoder.h"

#include "QarvDiskImageFileSystemObject.h"
#include "QarvLocalFileSystemObject.h"
#include "QarvNetworkFileSystemObject.h"
#include "QarvOpticalDiskFileSystemObject.h"
#include "QarvPlistReader.h"
#include "QarvSpotlightSmartFolderMutableFileSystemObject.h"

namespace {

template <class Descriptor>
void add(PlistArchive::Registry<QarvFileSystemObject>& registry) {
  registry.registerClass(Descriptor::kClassName, [](const PlistValue& stored) {
    return std::make_unique<Descriptor>(QarvPlistReader(stored.dict(), ""));
  });
}

const PlistArchive::Registry<QarvFileSystemObject>& registry() {
  static const PlistArchive::Registry<QarvFileSystemObject> known = [] {
    PlistArchive::Registry<QarvFileSystemObject> r;
    add<QarvLocalFileSystemObject>(r);
    add<QarvNetworkFileSystemObject>(r);
    add<QarvDiskImageFileSystemObject>(r);
    add<QarvOpticalDiskFileSystemObject>(r);
    add<QarvSpotlightSmartFolderFileSystemObject>(r);
    add<QarvSpotlightSmartFolderMutableFileSystemObject>(r);
    return r;
  }();
  return known;
}

}  // namespace

std::unique_ptr<QarvFileSystemObject> QarvFileSystemObjectCoder::decode(const PlistValue& stored,
                                                                        const std::string& path) {
  return QarvPlistReader::decodeObject(registry(), stored, path);
}
