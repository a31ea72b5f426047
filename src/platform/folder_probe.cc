#include "platform/folder_probe.h"

#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/leftovers.h"
#include "platform/text.h"

namespace kestrune {

namespace {

// Hidden, and swept up with the other leftovers should a run end before it
// is gone.
constexpr std::string_view PROBE_PREFIX = ".kestrune-probe-";
constexpr std::string_view RENAMED_SUFFIX = ".renamed";

}  // namespace

std::string locked_reason(const EntryFlags& flags) {
  if (flags.immutable) return "it is immutable (chattr +i)";
  if (flags.append_only) return "it is append-only (chattr +a)";
  return {};
}

Status check_entries_changeable(Env& env, const std::string& dir) {
  const std::string folder = dir.empty() ? "." : dir;
  // Read before any probe is made: in an append-only folder the probe
  // itself could never be removed again.
  EntryFlags flags;
  if (env.entry_flags(folder, &flags).ok()) {
    if (flags.immutable) return Status::error(locked_reason(flags) + ": no file in it can be made, renamed or removed");
    if (flags.append_only) return Status::error(locked_reason(flags) + ": files can be made in it but not renamed or removed");
  }
  std::string probe;
  std::unique_ptr<WritableFile> file;
  if (!create_unique(env, folder, PROBE_PREFIX, &probe, &file).ok()) return Status();
  // The probe is empty: how its closing went tells nothing.
  ignore(file->close());
  file.reset();
  const std::string renamed = probe + std::string(RENAMED_SUFFIX);
  if (Status s = env.rename_new(probe, renamed); !s.ok()) {
    remove_temp(env, probe);
    return Status::error("a file made in it cannot be renamed: " + s.message());
  }
  if (Status s = env.remove(renamed); !s.ok())
    return Status::error("a file made in it cannot be removed: " + s.message());
  return Status();
}

}  // namespace kestrune
