// libFuzzer target over the conversion of one message: the fuzz input is a
// control byte (coding, download folder, stretch) and the message's bytes,
// as convert_case.h lays out. Any property that fails is printed and the
// process traps, so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "convert_case.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kestrune::fuzz::ConvertCase c = kestrune::fuzz::decode_case(std::span(data, size));
  const std::string failed = kestrune::fuzz::check_case(c);
  if (!failed.empty()) {
    std::fprintf(stderr, "convert_fuzz: %s (message of %zu bytes)\n", failed.c_str(),
                 c.message.size());
    __builtin_trap();
  }
  return 0;
}
