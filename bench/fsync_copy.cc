// fsync_copy: the durable-copy baseline of the benchmark. Copies every
// regular file of SRC into DST, one by one, and flushes each copy to
// stable storage before it goes on.
//
//   fsync_copy [--atomic | --rename] SRC DST
//   fsync_copy --one-flush | --one-flush-fsyncs DIR
//
// With --atomic each copy is written under a temporary name, flushed,
// renamed over its final name, and DST itself is flushed: the atomic
// replacement a converted message gets. --rename does the same but flushes
// DST only once, after the last file.
// --one-flush is the least a durable rewrite of every file of DIR in place
// can cost: every file copied once under a temporary name of its own
// beside it, one syncfs of DIR's file system, every temporary renamed over
// its file, one fsync of DIR.
// --one-flush-fsyncs is the same with the syncfs replaced by an fsync of
// every temporary, FLUSH_THREADS at a time, so that the journal can commit
// them together.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t CHUNK = 64 * 1024;
constexpr std::string_view TEMP_NAME = ".fsync_copy.tmp";
constexpr int FLUSH_THREADS = 16;

bool fail(const std::string& what) {
  std::fprintf(stderr, "fsync_copy: %s: %s\n", what.c_str(), std::strerror(errno));
  return false;
}

std::vector<std::string> regular_files(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    struct stat st;
    if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool copy_bytes(int from, int to, std::vector<char>& buf) {
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Copies src to dst (a new file), flushed when flush is set.
bool copy_file(const std::string& src, const std::string& dst, std::vector<char>& buf, bool flush) {
  const int from = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) return fail(src);
  const int to = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (to < 0) {
    ::close(from);
    return fail(dst);
  }
  bool ok = copy_bytes(from, to, buf) && (!flush || ::fsync(to) == 0);
  if (!ok) fail(dst);
  ::close(from);
  if (::close(to) != 0 && ok) ok = fail(dst);
  return ok;
}

bool durable_copy(const std::string& src, const std::string& dst, std::vector<char>& buf) {
  return copy_file(src, dst, buf, true);
}

bool fsync_path(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// fsyncs every path, FLUSH_THREADS at a time.
bool fsync_all(const std::vector<std::string>& paths) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < FLUSH_THREADS; ++t)
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < paths.size();)
        if (!fsync_path(paths[i])) ok = false;
    });
  for (std::thread& t : threads) t.join();
  return ok || fail("fsync");
}

bool sync_fs(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(dir);
  const bool ok = ::syncfs(fd) == 0;
  ::close(fd);
  return ok || fail(dir);
}

bool sync_dir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(dir);
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok || fail(dir);
}

}  // namespace

enum class Mode { PLAIN, ATOMIC, RENAME, ONE_FLUSH, ONE_FLUSH_FSYNCS };

// Rewrites every file of dir in place: each copied under a temporary name
// beside it, all flushed at once, then each temporary renamed over its
// file, and the folder flushed once.
int one_flush(const std::string& dir, bool by_fsyncs, std::vector<char>& buf) {
  std::vector<std::string> names = regular_files(dir), temps;
  for (std::size_t i = 0; i < names.size(); ++i) {
    temps.push_back(dir + "/" + std::string(TEMP_NAME) + "." + std::to_string(i));
    if (!copy_file(dir + "/" + names[i], temps.back(), buf, false)) return 1;
  }
  if (by_fsyncs ? !fsync_all(temps) : !sync_fs(dir)) return 1;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (::rename(temps[i].c_str(), (dir + "/" + names[i]).c_str()) != 0) return fail(names[i]), 1;
  return sync_dir(dir) ? 0 : 1;
}

int main(int argc, char** argv) {
  Mode mode = Mode::PLAIN;
  if (argc == 4 && std::string_view(argv[1]) == "--atomic") mode = Mode::ATOMIC;
  else if (argc == 4 && std::string_view(argv[1]) == "--rename") mode = Mode::RENAME;
  else if (argc == 3 && std::string_view(argv[1]) == "--one-flush") mode = Mode::ONE_FLUSH;
  else if (argc == 3 && std::string_view(argv[1]) == "--one-flush-fsyncs") mode = Mode::ONE_FLUSH_FSYNCS;
  std::vector<char> buf(CHUNK);
  if (mode == Mode::ONE_FLUSH || mode == Mode::ONE_FLUSH_FSYNCS)
    return one_flush(argv[2], mode == Mode::ONE_FLUSH_FSYNCS, buf);
  if (argc != 3 && mode == Mode::PLAIN) {
    std::fprintf(stderr, "usage: fsync_copy [--atomic | --rename] SRC DST\n"
                         "       fsync_copy --one-flush | --one-flush-fsyncs DIR\n");
    return 2;
  }
  const std::string src = argv[argc - 2];
  const std::string dst = argv[argc - 1];
  if (::mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) return fail(dst), 1;
  for (const std::string& name : regular_files(src)) {
    const std::string target = dst + "/" + name;
    if (mode == Mode::PLAIN) {
      if (!durable_copy(src + "/" + name, target, buf)) return 1;
      continue;
    }
    const std::string temp = dst + "/" + std::string(TEMP_NAME);
    if (!durable_copy(src + "/" + name, temp, buf)) return 1;
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail(target), 1;
    if (mode == Mode::ATOMIC && !sync_dir(dst)) return 1;
  }
  if (mode == Mode::RENAME && !sync_dir(dst)) return 1;
  return 0;
}
