/*
 * Wraps the Linux mount calls, turning a failed one into text built from errno.
 * enter_private_mounts has to come first, so that what the others mount stays inside this
 * process's namespace. The rest keep no state and work on a path: resizing or switching to
 * read-only needs an earlier mount at that same path.
 */
#include "faults/mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrune::faults {

namespace {

std::string why(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_proc(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Without root: a user namespace in which this process is root, mapped to
// its own user and group, and with it the right to mount.
std::string enter_user_namespace() {
  // Read before unshare: in the new namespace, until the maps are written, both calls would return
  // the overflow id.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return why("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
  // The order matters: without privilege, the kernel refuses gid_map until setgroups is denied.
  // User 1000 gives the line "0 1000 1".
  if (!write_proc("/proc/self/setgroups", "deny") ||
      !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
    return why("cannot map the user into its namespace");
  return "";
}

}  // namespace

std::string enter_private_mounts() {
  // Runs on the first call only; later calls get the same result, a failure included.
  static std::string result = [] {
    if (unshare(CLONE_NEWNS) != 0) {
      if (errno != EPERM) return why("unshare(CLONE_NEWNS)");
      if (std::string r = enter_user_namespace(); !r.empty()) return r;
    }
    // Where / is shared, mounts made here would otherwise still propagate to the parent namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return why("making / private");
    return std::string();
  }();
  return result;
}

std::string mount_tmpfs(const std::string& dir, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (mount("kestrune-faults", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) return why("mount -t tmpfs");
  return "";
}

std::string mount_ramfs(const std::string& dir) {
  if (mount("kestrune-faults", dir.c_str(), "ramfs", 0, "mode=0755") != 0) return why("mount -t ramfs");
  return "";
}

std::string resize_tmpfs(const std::string& dir, std::uint64_t bytes) {
  const std::string options = "size=" + std::to_string(bytes);
  if (mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, options.c_str()) != 0) return why("mount -o remount,size");
  return "";
}

std::uint64_t bytes_used(const std::string& dir) {
  struct statvfs st;
  if (statvfs(dir.c_str(), &st) != 0) return 0;
  // 256 blocks with 250 free, of 4096 bytes, give 24576. A failed statvfs also reads as 0.
  return static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * st.f_frsize;
}

std::string bind_onto_itself(const std::string& dir) {
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return why("mount --bind");
  return "";
}

std::string set_read_only(const std::string& dir, bool read_only) {
  // With MS_BIND the remount changes this mount's flags alone, not the file system beneath.
  const unsigned long flags = MS_REMOUNT | MS_BIND | (read_only ? MS_RDONLY : 0);
  if (mount(nullptr, dir.c_str(), nullptr, flags, nullptr) != 0)
    return why(read_only ? "mount -o remount,bind,ro" : "mount -o remount,bind,rw");
  return "";
}

std::string unmount(const std::string& dir) {
  // Detaches at once even when files are still open.
  if (umount2(dir.c_str(), MNT_DETACH) != 0) return why("umount");
  return "";
}

}  // namespace kestrune::faults
