#include "QarvTemporaryName.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdint>

namespace {

constexpr std::size_t kDigits = 16;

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

}  // namespace

std::string QarvTemporaryName::fresh() {
  static const char kHex[] = "0123456789abcdef";
  const std::uint64_t random = nextRandom();
  std::string name(kPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(random >> shift) & 0xF];
  return name;
}

bool QarvTemporaryName::isTemporaryName(std::string_view name) {
  if (name.size() != kPrefix.size() + kDigits || !name.starts_with(kPrefix)) return false;
  for (char c : name.substr(kPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}
