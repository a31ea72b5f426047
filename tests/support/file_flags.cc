/*
 * Reads and rewrites inode flags through ioctl on a read-only descriptor. The tree walk and the
 * probe both go through change_flags: the walk ignores its error text, the probe keeps it for the
 * process's lifetime.
 */
#include "support/file_flags.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace kestrune::test_support {

const int IMMUTABLE_FLAG = FS_IMMUTABLE_FL;
const int APPEND_ONLY_FLAG = FS_APPEND_FL;

std::string change_flags(const std::string& path, int add, int drop) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  int flags = 0;
  std::string why;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    why = "FS_IOC_GETFLAGS on " + path + ": " + std::strerror(errno);
  } else {
    // Starting from the current flags preserves the others; a bit in both add and drop ends up
    // cleared.
    flags = (flags | add) & ~drop;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) why = "FS_IOC_SETFLAGS on " + path + ": " + std::strerror(errno);
  }
  close(fd);
  return why;
}

void unlock_tree(const std::string& dir) {
  namespace fs = std::filesystem;
  constexpr int LOCKING = FS_IMMUTABLE_FL | FS_APPEND_FL;
  std::error_code ec;
  // A missing path or a link to a folder ends here.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
  // The iterator yields only entries below dir, never dir itself.
  change_flags(dir, 0, LOCKING);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    if (fs::is_regular_file(st) || fs::is_directory(st)) change_flags(it->path().string(), 0, LOCKING);
  }
}

const std::string& why_no_file_flags() {
  static const std::string why = [] {
    TempFolder probe;
    const std::string file = probe / "probe";
    std::ofstream(file) << "probe";
    std::string r = change_flags(file, FS_IMMUTABLE_FL, 0);
    if (!r.empty()) return "chattr +i needs root and a file system that keeps it (" + r + ")";
    // Dropped before probe's destructor runs, since an immutable file cannot be deleted.
    return change_flags(file, 0, FS_IMMUTABLE_FL);
  }();
  return why;
}

}  // namespace kestrune::test_support
