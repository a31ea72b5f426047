/*
 * Encodes only the data's first line with the fixture's own encoder, then searches it for "@".
 */
#include "encoders.h"

#include <algorithm>

#include "support/encoders.h"

namespace kestrune::bench {

namespace {

constexpr std::size_t UU_LINE_BYTES = 45;

}  // namespace

bool first_uu_line_has_at(std::string_view data) {
  const std::string lines = fixture::uuencode_lines(data.substr(0, std::min(UU_LINE_BYTES, data.size())));
  // Without a newline, find returns npos and substr keeps the whole text.
  return lines.substr(0, lines.find('\n')).find('@') != std::string::npos;
}

}  // namespace kestrune::bench
