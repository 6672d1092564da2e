/*
 * Saves each variable's value before its first change and restores them all when the object goes:
 * a saved value is set again, and a variable that was absent is unset.
 */
#include "ScopedEnv.h"

#include <cstdlib>

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void ScopedEnv::remember(const std::string& name) {
  // Only the first change is remembered, so set("X","a").set("X","b") still restores the value X
  // had before both.
  if (saved_.count(name)) return;
  const char* old = std::getenv(name.c_str());
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  remember(name);
  setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  remember(name);
  unsetenv(name.c_str());
  return *this;
}
