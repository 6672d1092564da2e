#include "UnixSocketAddress.h"

#include <cstring>
#include <stdexcept>

UnixSocketAddress::UnixSocketAddress(const std::string& folder, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    throw std::invalid_argument("invalid socket name \"" + name + "\"");
  if (folder.empty() || folder.find('\0') != std::string::npos)
    throw std::invalid_argument("invalid socket folder \"" + folder + "\"");
  path_ = folder + "/" + name;
  if (path_.size() >= sizeof address_.sun_path)
    throw std::invalid_argument("socket path too long (" + std::to_string(path_.size()) + " bytes): " + path_);
  address_.sun_family = AF_UNIX;
  std::memcpy(address_.sun_path, path_.c_str(), path_.size() + 1);
}
