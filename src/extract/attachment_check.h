// Whether the attachment that a message names is out, for a message whose
// own text held no attachment to decode (or one that waits for it from an
// earlier run): the message is marked done only once a file of that name
// holds at least ATTACHMENT_MIN_BYTES bytes. An attachment that this run's
// decoder brought out counts whatever its size and name (finish_message).
#ifndef KESTRUNE_EXTRACT_ATTACHMENT_CHECK_H_
#define KESTRUNE_EXTRACT_ATTACHMENT_CHECK_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace kestrune {

inline constexpr std::size_t ATTACHMENT_MIN_BYTES = 200;
inline constexpr std::size_t DOS_NAME_LENGTH = 12;

// The attachment name as an 8.3 file system keeps it: a name longer than 12
// characters becomes its first 8 characters followed by its last 4
// ("abcdefghijklm.zip" -> "abcdefgh.zip"); a shorter one is unchanged.
std::string short_attach_name(std::string_view attach_name);

// Looks for the attachment under the short form of attach_name, in the
// current folder and then, when download_dir is not empty, in the download
// folder (where the move step of an earlier run has put what came in). A
// file counts when it is a regular file (no link is followed) of which
// ATTACHMENT_MIN_BYTES bytes can be read. A name with a "/" is no file of
// either folder and is not looked for; nor is a message's name or one of
// Kestrune's own.
bool attachment_arrived(Env& env, std::string_view attach_name, std::string_view download_dir);

}  // namespace kestrune

#endif  // KESTRUNE_EXTRACT_ATTACHMENT_CHECK_H_
