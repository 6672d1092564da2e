#include "QarvLocalTemporaryItem.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// The thread's generator of names: seeded once from the kernel, then stepped without a call
// (splitmix64), since a copy makes one name per file.
std::uint64_t nextRandom() {
  thread_local std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, 0) != sizeof seed) {
      // No entropy to be had: the address of a stack variable and the pid still differ per thread.
      seed = reinterpret_cast<std::uintptr_t>(&seed) ^ static_cast<std::uint64_t>(::getpid());
    }
    return seed;
  }();
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string freshName() {
  static const char kHex[] = "0123456789abcdef";
  const std::uint64_t random = nextRandom();
  std::string name = QarvLocalTemporaryItem::kPrefix;
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(random >> shift) & 0xF];
  return name;
}

}  // namespace

QarvLocalTemporaryItem::~QarvLocalTemporaryItem() {
  if (!created_) return;
  if (::unlinkat(dirfd_, name_.c_str(), 0) != 0 && errno == EISDIR) ::unlinkat(dirfd_, name_.c_str(), AT_REMOVEDIR);
}

int QarvLocalTemporaryItem::create(const std::function<int(int dirfd, const std::string& name)>& make) {
  if (!finalName_.empty()) {
    name_ = finalName_;
    const int err = make(dirfd_, name_);
    if (err != EEXIST || finalOnly_) {
      created_ = inPlace_ = err == 0;
      return err;
    }
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    name_ = freshName();
    const int err = make(dirfd_, name_);
    if (err == EEXIST) continue;
    created_ = err == 0;
    inPlace_ = false;
    return err;
  }
  return EEXIST;
}
