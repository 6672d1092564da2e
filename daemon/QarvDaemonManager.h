#pragma once
// Base of the daemon's managers: one instance per manager class, made on first request and kept
// until the process ends. A manager whose initManager() fails is not recorded, so the next
// request tries again.
//
// Threads: the registry is used on the daemon's main thread only (managers are made there, at
// start-up or from another manager's initialisation). Nothing here throws; initManager() of a
// subclass reports failure by returning false.

#include <memory>
#include <typeindex>
#include <type_traits>
#include <unordered_map>
#include <vector>

class QarvDaemonManager {
 public:
  virtual ~QarvDaemonManager() = default;
  QarvDaemonManager(const QarvDaemonManager&) = delete;
  QarvDaemonManager& operator=(const QarvDaemonManager&) = delete;

  // The single instance of T, made and initialised on first use; nullptr when it cannot start.
  // Subclasses make their constructor private and befriend QarvDaemonManager.
  template <class T>
  static T* sharedInstance() {
    static_assert(std::is_base_of_v<QarvDaemonManager, T> && !std::is_same_v<T, QarvDaemonManager>,
                  "only concrete managers have a shared instance");
    auto& managers = registry();
    if (auto found = managers.find(typeid(T)); found != managers.end()) return static_cast<T*>(found->second.get());
    std::unique_ptr<T> made(new T());
    if (!made->initManager()) return nullptr;
    T* instance = made.get();
    managers.emplace(typeid(T), std::move(made));
    return instance;
  }

  // The manager classes that currently have an instance.
  static std::vector<std::type_index> allManagers();

 protected:
  QarvDaemonManager() = default;
  // Registers the manager's messages, notifications and timers; false when it cannot start.
  virtual bool initManager() = 0;

 private:
  static std::unordered_map<std::type_index, std::unique_ptr<QarvDaemonManager>>& registry();
};
