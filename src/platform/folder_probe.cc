#include "platform/folder_probe.h"

#include <string_view>

#include "platform/leftovers.h"

namespace kestrune {

namespace {

// Begins with the probe's own name, so that the sweep of leftovers takes it
// should a run end before it is gone.
constexpr std::string_view RENAMED_SUFFIX = ".renamed";

}  // namespace

std::string locked_reason(const EntryFlags& flags) {
  if (flags.immutable) return "it is immutable (chattr +i)";
  if (flags.append_only) return "it is append-only (chattr +a)";
  return {};
}

Status check_folder_flags(Env& env, const std::string& dir) {
  EntryFlags flags;
  // Where the attributes cannot be read, the probe tells.
  if (!env.entry_flags(dir.empty() ? "." : dir, &flags).ok()) return Status();
  if (flags.immutable) return Status::error(locked_reason(flags) + ": no file in it can be made, renamed or removed");
  if (flags.append_only)
    return Status::error(locked_reason(flags) + ": files can be made in it but not renamed or removed");
  return Status();
}

Status rename_and_remove_probe(Env& env, const std::string& probe) {
  const std::string renamed = probe + std::string(RENAMED_SUFFIX);
  if (Status s = env.rename_new(probe, renamed); !s.ok()) {
    if (env.kind(probe) == FileKind::MISSING) return Status();  // swept by a run that holds the lock
    remove_temp(env, probe);
    return s.within("a file made in it cannot be renamed");
  }
  if (Status s = env.remove(renamed); !s.ok())
    return s.within("a file made in it cannot be removed");
  return Status();
}

}  // namespace kestrune
