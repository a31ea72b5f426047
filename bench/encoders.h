// What the benchmark corpus needs to know of its uuencoded attachments (the
// fixture writer's encoders write them).
#ifndef KESTRUNE_BENCH_ENCODERS_H_
#define KESTRUNE_BENCH_ENCODERS_H_

#include <string>
#include <string_view>

namespace kestrune::bench {

// Whether the first data line that fixture::uuencode writes for data holds an
// "@": such a line would not be taken for the start of a uuencoded file
// (an "@" pairs with the byte after it when the line is counted).
bool first_uu_line_has_at(std::string_view data);

}  // namespace kestrune::bench

#endif  // KESTRUNE_BENCH_ENCODERS_H_
