#include "QarvDaemonManager.h"

std::unordered_map<std::type_index, std::unique_ptr<QarvDaemonManager>>& QarvDaemonManager::registry() {
  // Never destroyed: managers outlive every callback that may still reach them at exit.
  static auto* managers = new std::unordered_map<std::type_index, std::unique_ptr<QarvDaemonManager>>();
  return *managers;
}

std::vector<std::type_index> QarvDaemonManager::allManagers() {
  std::vector<std::type_index> classes;
  for (const auto& entry : registry()) classes.push_back(entry.first);
  return classes;
}
