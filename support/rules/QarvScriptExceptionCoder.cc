/*
 * Builds a registry once, mapping each rule class's stored name to a function that rebuilds that
 * class from its stored dictionary, and decodes stored entries through it.
 */
#include "QarvScriptExceptionCoder.h"

#include "QarvScriptCreationDateException.h"
#include "QarvScriptFileSizeException.h"
#include "QarvScriptKindException.h"
#include "QarvScriptLabelException.h"
#include "QarvScriptModificationDateException.h"
#include "QarvScriptNameException.h"
#include "QarvScriptPathException.h"
#include "QarvScriptVisibilityException.h"

namespace {

template <class Entry>
void add(PlistArchive::Registry<QarvScriptException>& registry) {
  // Each class is registered under its kClassName, the same string its className() returns and
  // writeCommonKeys stores as "$class".
  registry.registerClass(Entry::kClassName, [](const PlistValue& stored) {
    return std::make_unique<Entry>(QarvPlistReader(stored.dict(), ""));
  });
}

const PlistArchive::Registry<QarvScriptException>& registry() {
  // The function-local static is built by the lambda on the first call, and C++ makes that
  // initialization thread-safe, so decode can run from any thread.
  static const PlistArchive::Registry<QarvScriptException> known = [] {
    PlistArchive::Registry<QarvScriptException> r;
    add<QarvScriptNameException>(r);
    add<QarvScriptVisibilityException>(r);
    add<QarvScriptKindException>(r);
    add<QarvScriptFileSizeException>(r);
    add<QarvScriptCreationDateException>(r);
    add<QarvScriptModificationDateException>(r);
    add<QarvScriptLabelException>(r);
    add<QarvScriptPathException>(r);
    return r;
  }();
  return known;
}

}  // namespace

std::unique_ptr<QarvScriptException> QarvScriptExceptionCoder::decode(const PlistValue& stored,
                                                                      const std::string& path) {
  return QarvPlistReader::decodeObject(registry(), stored, path);
}
