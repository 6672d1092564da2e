/*
 * Switches the whole process to another user's identity and then checks, by reading the ids back
 * from the kernel, that the switch took. switchTo replaces the supplementary groups (only when
 * running as root), then sets all three gids, then all three uids, and always ends with verify.
 * verify compares the real, effective and saved ids and looks for a leftover group 0. It compares
 * the group list when asked, and tries setuid(0) to prove root cannot be regained. Each failure
 * throws std::system_error, whose message names the target user and uid.
 */
#include "PrivilegeDrop.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace {

[[noreturn]] void fail(int error, const std::string& what, const UserAccount& target) {
  throw std::system_error(error, std::generic_category(),
                          "cannot switch to user " + target.name + " (uid " + std::to_string(target.uid) + "): " + what);
}

std::vector<gid_t> currentGroups() {
  // A size of 0 asks only for the count of supplementary groups.
  int count = getgroups(0, nullptr);
  if (count < 0) throw std::system_error(errno, std::generic_category(), "getgroups");
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  if (count < 0) throw std::system_error(errno, std::generic_category(), "getgroups");
  // The second call may report fewer groups than the first, so the vector is trimmed to what was
  // actually filled.
  groups.resize(static_cast<size_t>(count));
  return groups;
}

bool holds(const std::vector<gid_t>& groups, gid_t gid) {
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

void PrivilegeDrop::switchTo(const UserAccount& target) {
  const bool wasRoot = geteuid() == 0;
  if (wasRoot) {
    // An account without a group list gets just its primary gid, so every group root held before
    // (group 0 included) is dropped.
    std::vector<gid_t> groups = target.groups.empty() ? std::vector<gid_t>{target.gid} : target.groups;
    // setgroups needs privilege, which is why it runs only when the effective uid was 0.
    if (setgroups(groups.size(), groups.data()) != 0) fail(errno, "setgroups", target);
  }
  // Group ids first: once the uid is gone, the gid can no longer be changed.
  if (setresgid(target.gid, target.gid, target.gid) != 0) fail(errno, "setresgid", target);
  // Setting all three uids to the target leaves no saved or real uid through which root could be
  // taken back.
  if (setresuid(target.uid, target.uid, target.uid) != 0) fail(errno, "setresuid", target);
  // Groups are compared exactly only when this call set them, since a non-root caller kept its own
  // list.
  verify(target, wasRoot);
}

void PrivilegeDrop::verify(const UserAccount& target, bool checkGroups) {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0) fail(errno, "getresuid", target);
  if (getresgid(&rgid, &egid, &sgid) != 0) fail(errno, "getresgid", target);
  // A mismatch has no errno of its own, so EPERM is used, and the message lists the three ids the
  // kernel reports.
  if (ruid != target.uid || euid != target.uid || suid != target.uid)
    fail(EPERM,
         "uids are " + std::to_string(ruid) + "/" + std::to_string(euid) + "/" + std::to_string(suid) + " after the switch",
         target);
  if (rgid != target.gid || egid != target.gid || sgid != target.gid)
    fail(EPERM,
         "gids are " + std::to_string(rgid) + "/" + std::to_string(egid) + "/" + std::to_string(sgid) + " after the switch",
         target);

  std::vector<gid_t> held = currentGroups();
  // Group 0 is allowed only when the target's primary gid is 0 or its own list contains it.
  const bool targetHasGroup0 = target.gid == 0 || holds(target.groups, 0);
  if (!targetHasGroup0 && holds(held, 0)) fail(EPERM, "group 0 is still held", target);
  // With an empty target list, the group list set by a root caller ({gid}) is not compared here.
  if (checkGroups && !target.groups.empty()) {
    // Sets make the comparison ignore order and duplicates.
    std::set<gid_t> want(target.groups.begin(), target.groups.end());
    std::set<gid_t> have(held.begin(), held.end());
    if (want != have) fail(EPERM, "supplementary groups differ from the user's", target);
  }
  // With all three uids non-zero the kernel has dropped our capabilities; make sure root cannot come back.
  if (target.uid != 0 && setuid(0) == 0) fail(EPERM, "root could be taken back", target);
}
