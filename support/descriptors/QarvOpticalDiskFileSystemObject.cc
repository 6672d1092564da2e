#include "QarvOpticalDiskFileSystemObject.h"

QarvOpticalDiskFileSystemObject::QarvOpticalDiskFileSystemObject(const QarvPlistReader& stored)
    : QarvFileSystemObject(stored.dict()),
      opticalDriveName_(stored.string("opticalDriveName", "")),
      disableVerify_(stored.boolean("disableVerify", false)) {}

std::unique_ptr<QarvFileSystemObject> QarvOpticalDiskFileSystemObject::copy() const {
  return std::make_unique<QarvOpticalDiskFileSystemObject>(*this);
}

std::string QarvOpticalDiskFileSystemObject::displayDescription() const {
  std::string text = "optical drive " + (opticalDriveName_.empty() ? std::string("(first found)") : opticalDriveName_);
  if (disableVerify_) text += ", no verification";
  return text;
}

void QarvOpticalDiskFileSystemObject::writeKnownKeys(PlistDict& dict) const {
  writeClass(dict);
  dict["opticalDriveName"] = opticalDriveName_;
  dict["disableVerify"] = disableVerify_;
}
