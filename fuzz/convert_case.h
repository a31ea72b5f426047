// One case of the conversion fuzzer: how raw fuzz bytes become a message
// and the settings of a run, and the properties that every conversion of
// any message must have. Shared by the libFuzzer target, the seed writer
// and the regression test, so that a saved input means the same case
// everywhere.
//
// Layout of a case:
//   byte 0, the control byte:
//     bit 0      coding: 0 DOSCIM, 1 WINCIM
//     bit 1      a download folder is given
//     bits 2-3   stretch: 0 none; 1, 2, 3 repeat the message up to about
//                10000, 20000, 30000 bytes (STRETCH_BASE below)
//     bits 4-7   download folder: 0 the short "C:\DL", n a long path of
//                16 * n bytes (only with bit 1)
//   byte 1, only when stretched: the exact length is
//                STRETCH_BASE[s] - 256 + 2 * byte 1
//   the rest:    the message file's bytes
#ifndef KESTRUNE_FUZZ_CONVERT_CASE_H_
#define KESTRUNE_FUZZ_CONVERT_CASE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "convert/settings.h"

namespace kestrune::fuzz {

inline constexpr std::uint8_t CTL_WINCIM = 0x01;
inline constexpr std::uint8_t CTL_FOLDER = 0x02;
inline constexpr int CTL_STRETCH_SHIFT = 2;
inline constexpr int CTL_FOLDER_LEN_SHIFT = 4;
inline constexpr std::size_t STRETCH_BASE[4] = {0, 10000, 20000, 30000};

struct ConvertCase {
  Settings settings;
  std::string message;
};

// Never fails: any bytes, also none, make a case.
ConvertCase decode_case(std::span<const std::uint8_t> data);

// The control byte for the given choices (stretch 0 to 3, folder_len 0 to
// 15), for writing seeds.
std::uint8_t control_byte(Coding coding, bool folder, int stretch, int folder_len = 0);

// Converts the case and checks the properties. Returns an empty string when
// all hold, otherwise a description of the first that failed.
std::string check_case(const ConvertCase& c);

}  // namespace kestrune::fuzz

#endif  // KESTRUNE_FUZZ_CONVERT_CASE_H_
