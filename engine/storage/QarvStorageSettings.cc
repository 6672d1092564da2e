/*
 * Builds one settings object on the first shared() call, disabling ownership detection unless the
 * effective user is root; chunkSize() uses 1 MiB while copyBufferSize is 0.
 */
#include "QarvStorageSettings.h"

#include <unistd.h>

namespace {
constexpr std::size_t kDefaultChunkSize = 1 << 20;
}

QarvStorageSettings::QarvStorageSettings()
    : isRoot(geteuid() == 0), scriptUid(getuid()), disableOwnershipDetection(!isRoot) {}

QarvStorageSettings& QarvStorageSettings::shared() {
  static QarvStorageSettings settings;
  return settings;
}

std::size_t QarvStorageSettings::chunkSize() const { return copyBufferSize ? copyBufferSize : kDefaultChunkSize; }
