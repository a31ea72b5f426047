// The two settings a run takes from its command line, fixed before any file
// is touched and read by the conversion and the download-folder exchange.
#ifndef KESTRUNE_CONVERT_SETTINGS_H_
#define KESTRUNE_CONVERT_SETTINGS_H_

#include <cstdint>
#include <string>

namespace kestrune {

// Output coding of quoted-printable text and whether body lines are wrapped.
enum Coding : std::uint8_t {
  CODING_DOSCIM = 0,  // code page 437, body lines wrapped at 80 columns
  CODING_WINCIM = 1,  // ISO-8859-1, no wrapping (the default)
};

struct Settings {
  Coding coding = CODING_WINCIM;
  // The user's download folder exactly as typed after -d; empty means none.
  // Held whole, whatever its length.
  std::string download_dir;
};

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_SETTINGS_H_
