#include "platform/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <span>

#include "platform/text.h"

namespace kestrune {

namespace {

constexpr std::size_t COPY_CHUNK = 64 * 1024;
constexpr int NAME_ATTEMPTS = 100;
constexpr int NAME_LETTERS = 8;

std::string candidate(std::string_view dir, std::string_view prefix) {
  static constexpr std::string_view CHARS = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per process: a name that is taken is passed over anyway.
  static std::mt19937 pick(std::random_device{}());
  std::string name(prefix);
  for (int i = 0; i < NAME_LETTERS; ++i) name.push_back(CHARS[pick() % CHARS.size()]);
  return join_path_here(dir, name);
}

// Tries fresh names with make until one is made or a failure is not a
// name clash: make's own EEXIST says the name was taken, no second look
// at it is needed.
template <typename Make>
Status make_unique(std::string_view dir, std::string_view prefix, std::string* path, Make make) {
  Status s;
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    *path = candidate(dir, prefix);
    s = make(*path);
    if (s.code() != EEXIST) return s;
  }
  return s;
}

}  // namespace

Status create_unique(Env& env, std::string_view dir, std::string_view prefix, std::string* path,
                     std::unique_ptr<WritableFile>* file) {
  return make_unique(dir, prefix, path, [&](const std::string& p) { return env.create_new(p, file); });
}

Status create_unique_folder(Env& env, std::string_view dir, std::string_view prefix, std::string* path) {
  return make_unique(dir, prefix, path, [&](const std::string& p) { return env.make_dir(p); });
}

Status leads_to_folder(Env& env, std::string_view path) {
  // "path/." names the folder that path leads to, so lstat follows a link
  // at path's end; an empty path names nothing and fails as such.
  FileStamp st;
  return env.stamp(path.empty() ? std::string() : join_path(path, "."), &st);
}

std::string numbered_name(std::string_view name, int n) {
  return n == 0 ? std::string(name) : std::string(name) + "." + std::to_string(n);
}

Status rename_to_free_name(Env& env, const std::string& from, const std::string& wanted, std::string* placed,
                           const std::function<bool(const std::string&)>& refused) {
  for (int n = 0; n <= MAX_FRESH_SUFFIX; ++n) {
    *placed = numbered_name(wanted, n);
    if ((refused && refused(*placed)) || env.kind(*placed) != FileKind::MISSING) continue;
    Status s = env.rename_new(from, *placed);
    if (s.code() == EEXIST) continue;  // taken since it was looked at
    if (!s.ok()) placed->clear();
    return s;
  }
  placed->clear();
  return Status::from_errno("", EEXIST, "rename " + from).retold("no free name for " + last_component(wanted));
}

Status copy_data(SequentialFile& in, WritableFile& out, std::uint64_t skip, std::uint64_t* copied,
                 bool* read_failed) {
  *copied = 0;
  *read_failed = false;
  std::array<std::uint8_t, COPY_CHUNK> buf;
  std::size_t got = 0;
  do {
    Status s = in.read(buf, &got);
    if (!s.ok()) {
      *read_failed = true;
      return s;
    }
    const std::span<const std::uint8_t> bytes(buf.data(), got);
    const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, got));
    skip -= dropped;
    s = out.append(bytes.subspan(dropped));
    if (!s.ok()) return s;
    *copied += got - dropped;
  } while (got == buf.size());
  return Status();
}

}  // namespace kestrune
