#include "QarvProgramLocator.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

std::string ownFolder() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

}  // namespace

std::string QarvProgramLocator::find(const std::string& program) {
  std::vector<std::string> folders;
  if (const char* libexec = std::getenv("STOVANE_LIBEXEC"); libexec && *libexec) folders.push_back(libexec);
  const std::string own = ownFolder();
  if (!own.empty()) {
    folders.push_back(own);
    // In a build tree the programs sit in sibling folders: cli/, daemon/, engine/.
    folders.push_back(own + "/../daemon");
    folders.push_back(own + "/../engine");
    // An install moved as a whole keeps bin/ and libexec/stovane/ side by side.
    folders.push_back(own + "/../libexec/stovane");
  }
  folders.push_back(STOVANE_INSTALLED_LIBEXEC_DIR);

  std::string searched;
  for (const auto& folder : folders) {
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return std::filesystem::weakly_canonical(candidate).string();
    searched += (searched.empty() ? "" : ", ") + folder;
  }
  throw std::runtime_error(program + " not found (looked in " + searched + ")");
}
