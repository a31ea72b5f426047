// The file system's own flags of a file or folder (what chattr +i and +a
// set), for tests that lock files and folders the way a user can. Setting
// them needs root (CAP_LINUX_IMMUTABLE) and a file system that keeps them:
// tests that need them skip, saying why, where they cannot be set.
#ifndef KESTRUNE_TESTS_SUPPORT_FILE_FLAGS_H_
#define KESTRUNE_TESTS_SUPPORT_FILE_FLAGS_H_

#include <string>

namespace kestrune::test_support {

// FS_IMMUTABLE_FL and FS_APPEND_FL.
extern const int IMMUTABLE_FLAG;
extern const int APPEND_ONLY_FLAG;

// Adds and drops flags of the file or folder at path (a link is not
// followed). Returns "" when it worked, else why not.
std::string change_flags(const std::string& path, int add, int drop);

// Drops the immutable and append-only flags of dir and of everything below
// it, so that it can be removed.
void unlock_tree(const std::string& dir);

// Why the flags cannot be set on a file under $TMPDIR (or /tmp), or "" when
// they can; tried once per process.
const std::string& why_no_file_flags();

}  // namespace kestrune::test_support

#endif  // KESTRUNE_TESTS_SUPPORT_FILE_FLAGS_H_
