#include "QarvLocalTemporaryItem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

std::string freshName() {
  static const char kHex[] = "0123456789abcdef";
  std::uint8_t random[8] = {};
  if (::getrandom(random, sizeof random, 0) != sizeof random) {
    // No entropy to be had: the address of a stack variable and the pid still differ per call.
    const auto mix = reinterpret_cast<std::uintptr_t>(&random) ^ static_cast<std::uintptr_t>(::getpid());
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<std::uint8_t>(mix >> (8 * i));
  }
  std::string name = QarvLocalTemporaryItem::kPrefix;
  for (std::uint8_t b : random) {
    name += kHex[b >> 4];
    name += kHex[b & 0xF];
  }
  return name;
}

}  // namespace

QarvLocalTemporaryItem::~QarvLocalTemporaryItem() {
  if (!created_) return;
  if (::unlinkat(dirfd_, name_.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(dirfd_, name_.c_str(), AT_REMOVEDIR);
}

int QarvLocalTemporaryItem::create(const std::function<int(int dirfd, const std::string& name)>& make) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name_ = freshName();
    const int err = make(dirfd_, name_);
    if (err == EEXIST) continue;
    created_ = err == 0;
    return err;
  }
  return EEXIST;
}
