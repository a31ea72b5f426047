// Private mounts for the fault tests: a small tmpfs that fills up, and a
// folder that turns read-only, made in a mount namespace of the test
// process alone (and, where the test does not run as root, inside a user
// namespace of its own), so that nothing outside the test ever sees them.
// Each call returns an empty string when it worked, else why it did not.
#ifndef KESTRUNE_TESTS_FAULTS_MOUNTS_H_
#define KESTRUNE_TESTS_FAULTS_MOUNTS_H_

#include <cstdint>
#include <string>

namespace kestrune::faults {

// Moves the calling process (which must have one thread) into a mount
// namespace of its own whose mounts do not propagate. Once per process.
std::string enter_private_mounts();

std::string mount_tmpfs(const std::string& dir, std::uint64_t bytes);
// A ramfs, which keeps no user extended attributes.
std::string mount_ramfs(const std::string& dir);
// A new size for the tmpfs mounted at dir.
std::string resize_tmpfs(const std::string& dir, std::uint64_t bytes);
// Bytes in use on the file system that holds dir.
std::uint64_t bytes_used(const std::string& dir);

// Mounts dir onto itself, so that it can be made read-only on its own.
std::string bind_onto_itself(const std::string& dir);
// Makes the bind mount at dir read-only or writable again. Making it
// read-only fails (EBUSY) while a file under it is open for writing.
std::string set_read_only(const std::string& dir, bool read_only);

std::string unmount(const std::string& dir);

}  // namespace kestrune::faults

#endif  // KESTRUNE_TESTS_FAULTS_MOUNTS_H_
