// Whether the attachment of a message came out: after the unpack pass, the
// message is written back and marked done only once the decoded file holds
// at least ATTACHMENT_MIN_BYTES bytes.
#ifndef KESTRUNE_RUN_ATTACHMENT_CHECK_H_
#define KESTRUNE_RUN_ATTACHMENT_CHECK_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/decoder.h"
#include "platform/env.h"

namespace kestrune {

inline constexpr std::size_t ATTACHMENT_MIN_BYTES = 200;
inline constexpr std::size_t DOS_NAME_LENGTH = 12;

// The attachment name as an 8.3 file system keeps it: a name longer than 12
// characters becomes its first 8 characters followed by its last 4
// ("abcdefghijklm.zip" -> "abcdefgh.zip"); a shorter one is unchanged.
std::string short_attach_name(std::string_view attach_name);

// Looks for the decoded attachment: first under every name the decoder
// stored a file of that original name under, then under the short form of
// attach_name in the current folder. A file counts when it is a regular
// file (no link is followed) of which ATTACHMENT_MIN_BYTES bytes can be
// read. A name with a "/" cannot be a file of the current folder and is
// not looked for.
bool attachment_arrived(Env& env, std::span<const StoredFile> stored, std::string_view attach_name);

}  // namespace kestrune

#endif  // KESTRUNE_RUN_ATTACHMENT_CHECK_H_
