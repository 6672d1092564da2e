#pragma once
// Whether one local item lies inside another, by device and inode up its path, so that another
// spelling of the same place (a bind mount, a symbolic link higher up) is still recognised.
// Threads: any. Never throws.

#include <string>

// True when `inner` is `outer` itself or lies somewhere below it.
bool QarvLocalItemIsInside(const std::string& inner, const std::string& outer);
