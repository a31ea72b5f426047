// The bytes that the conversion and the unpack pass both give a meaning:
// the line ends, and the escape of an escaped message ("@b" for a CR that
// is part of the data, "@@" for an "@").
#ifndef KESTRUNE_CONVERT_BYTES_H_
#define KESTRUNE_CONVERT_BYTES_H_

#include <cstdint>

namespace kestrune {

inline constexpr std::uint8_t LF = 0x0A;
inline constexpr std::uint8_t CR = 0x0D;
inline constexpr std::uint8_t ESCAPE = '@';

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_BYTES_H_
