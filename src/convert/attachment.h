// Where an attachment begins: a uuencoded file (a "begin" line at the start
// of a line followed by two full-length data lines) or a base64 body named
// on a Content-Transfer-Encoding line. There the decode notice takes the
// place of the rest of the message and body_coding records the kind, which
// ends the scan of the message.
#ifndef KESTRUNE_CONVERT_ATTACHMENT_H_
#define KESTRUNE_CONVERT_ATTACHMENT_H_

#include <cstddef>
#include <string_view>

#include "convert/block.h"
#include "convert/scan_context.h"

namespace kestrune {

// 54 "-" and a LF.
inline constexpr std::string_view SEPARATOR_LINE =
    "------------------------------------------------------\n";
// The folder named in the notice when there is no download folder.
inline constexpr std::string_view DEFAULT_NOTICE_DIR = "BASKET.IN";
// The longest download folder text the notice shows; a longer path could
// not be used by any file operation anyway.
inline constexpr std::size_t MAX_NOTICE_DIR = 4096;

// Whether the lower-case word stands in in_buf at pos, ignoring case (each
// byte OR 20h). Never reads at SCAN_LIMIT or beyond: a word that would reach
// it does not match; nor does one that reaches past in_count.
bool match_at(const Block& b, std::size_t pos, std::string_view word);

// Whether a uuencoded file could begin at pos: the word "begin" (any case)
// stands there. Without it, and off a Content-Transfer-Encoding line, the
// step of a "b" or "B" only outputs it.
bool begin_at(const Block& b, std::size_t pos);

// The handler for "b" and "B".
void attachment_handler(ScanContext& c);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_ATTACHMENT_H_
