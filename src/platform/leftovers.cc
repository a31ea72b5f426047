#include "platform/leftovers.h"

#include <vector>

#include "platform/text.h"

namespace kestrune {

namespace {

// Deeper than any folder a decoder makes; the bound keeps a hostile tree
// from exhausting the stack.
constexpr int MAX_REMOVE_DEPTH = 1024;

// What cannot be removed stays (see remove_leftovers): hidden, it harms
// nothing, so each removal is only tried, and the rest still goes.
bool remove_below(Env& env, const std::string& path, int depth) {
  if (env.kind(path) != FileKind::DIRECTORY) return env.remove(path).ok();
  std::vector<std::string> names;
  bool all_gone = depth < MAX_REMOVE_DEPTH && env.list_dir(path, &names).ok();
  for (const std::string& n : names) all_gone = remove_below(env, path + "/" + n, depth + 1) && all_gone;
  return env.remove_dir(path).ok() && all_gone;
}

}  // namespace

bool remove_tree(Env& env, const std::string& path) { return remove_below(env, path, 0); }

void remove_temp(Env& env, const std::string& path) { ignore(env.remove(path)); }

void remove_leftovers(Env& env, const std::string& dir, std::string_view prefix) {
  std::vector<std::string> names;
  if (!env.list_dir(dir, &names).ok()) return;
  for (const std::string& name : names)
    if (name.starts_with(prefix)) remove_tree(env, join_path_here(dir, name));
}

}  // namespace kestrune
