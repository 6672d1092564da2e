/*
 * Reads and writes property-list files by pairing AtomicFile for the bytes with PlistCodec for the
 * format. Each layer's exceptions become PlistError: system errors keep their error code as
 * cause(), and codec errors get the path put in front and carry no cause.
 */
#include "PlistFile.h"

#include <system_error>

#include "AtomicFile.h"

PlistValue PlistFile::read(const std::string& path) {
  std::string bytes;
  try {
    bytes = AtomicFile::read(path, PlistCodec::kMaxBytes);
  } catch (const std::system_error& e) {
    throw PlistError("cannot read property list " + std::string(e.what()), e.code());
  }
  try {
    return PlistCodec::decode(bytes);
  } catch (const PlistError& e) {
    throw PlistError(path + ": " + e.what());
  }
}

void PlistFile::write(const std::string& path, const PlistValue& value, PlistFormat format, mode_t mode) {
  std::string bytes;
  try {
    // Encoding runs before AtomicFile is touched, so a value the format cannot hold leaves the
    // existing file as it was.
    bytes = PlistCodec::encode(value, format);
  } catch (const PlistError& e) {
    throw PlistError(path + ": " + e.what());
  }
  try {
    AtomicFile::write(path, bytes, mode);
  } catch (const std::system_error& e) {
    throw PlistError("cannot write property list " + std::string(e.what()), e.code());
  }
}
