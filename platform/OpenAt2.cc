/*
 * Passes flags and resolve in a zeroed open_how, so mode stays 0, and gives the kernel its size.
 */
#include "OpenAt2.h"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

int OpenAt2(int dirfd, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}
