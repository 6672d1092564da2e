#pragma once
// The child processes a run has started and not yet waited for, so that a stop that no worker can
// take ends them instead of leaving them writing. Each registration keeps its own duplicate of the
// child's pidfd: a signal can never reach a later process that reuses the pid.
//
// Threads: any; the registry is process-wide and guarded by its own mutex. Registering throws
// std::system_error when the pidfd cannot be duplicated; terminateAll() never throws.

#include <cstdint>

class ChildProcess;

class QarvRunChildProcesses {
 public:
  // Keeps a child registered until it goes (move-only).
  class Registration {
   public:
    Registration() = default;
    explicit Registration(std::uint64_t key) : key_(key) {}
    Registration(Registration&& other) noexcept : key_(other.key_) { other.key_ = 0; }
    Registration& operator=(Registration&& other) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    std::uint64_t key_ = 0;
  };

  // Registers a started child; keep the result for as long as the child runs.
  static Registration add(const ChildProcess& child);
  // Sends SIGTERM to every registered child that still runs.
  static void terminateAll();
};
