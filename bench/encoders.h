// The two attachment encodings of the benchmark corpus, written here so
// that the corpus needs no outside tool: uuencode as the classic tool
// writes it, and base64 as MIME mail carries it.
#ifndef KESTRUNE_BENCH_ENCODERS_H_
#define KESTRUNE_BENCH_ENCODERS_H_

#include <string>
#include <string_view>

namespace kestrune::bench {

// The whole uuencoded file: "begin 644 NAME", lines of 45 data bytes led by
// their length character (0 written as a backquote), the empty line "`" and
// "end", all with LF line ends.
std::string uuencode(std::string_view file_name, std::string_view data);

// Base64 of data in lines of 76 characters, each ended by LF; the last
// line is shorter and padded with "=" as needed.
std::string base64_lines(std::string_view data);

// Whether the first data line that uuencode() writes for data holds an
// "@": such a line would not be taken for the start of a uuencoded file
// (an "@" pairs with the byte after it when the line is counted).
bool first_uu_line_has_at(std::string_view data);

}  // namespace kestrune::bench

#endif  // KESTRUNE_BENCH_ENCODERS_H_
