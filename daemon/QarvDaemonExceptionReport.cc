/*
 * Writes one system-log entry for an exception, giving its demangled dynamic type and what() text
 * both as a sentence and as "name: reason".
 */
#include "QarvDaemonExceptionReport.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "SystemLog.h"

namespace {

std::string exceptionName(const std::exception& e) {
  int status = 0;
  // The buffer from __cxa_demangle is released with std::free; if demangling fails (status not 0,
  // or null), the raw typeid name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? demangled.get() : typeid(e).name();
}

}  // namespace

void QarvDaemonExceptionReport::log(const std::exception& e) {
  const std::string name = exceptionName(e);
  const std::string reason = e.what();
  SystemLog::write("An exception " + name + " occurs because " + reason + ".\n\nUser info : (null)\n" + name + ": " +
                   reason + "\n");
}
