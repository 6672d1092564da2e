#pragma once
// One notification as an observer receives it. The sender's identity comes from the kernel
// (SCM_CREDENTIALS), never from the notification's own bytes.

#include <optional>
#include <string>

#include "PeerCredentials.h"
#include "PlistValue.h"

struct Notification {
  std::string name;
  std::optional<std::string> object;
  std::optional<PlistValue> userInfo;
  PeerCredentials sender;
};
