#pragma once
// openat2(2), which glibc does not wrap: opens `path` relative to `dirfd` with the resolution
// limits of `resolve` (RESOLVE_BENEATH, RESOLVE_NO_SYMLINKS... from <linux/openat2.h>).
// Threads: any. Never throws: answers the new descriptor, or -1 with errno set (ENOSYS on kernels
// without the call).

#include <cstdint>

int OpenAt2(int dirfd, const char* path, std::uint64_t flags, std::uint64_t resolve);
