// The three standard descriptors. A program started with one of them
// closed (kestrune >&-, as cron or a careless script does) would get that
// number for the first file it opens, and its console text would be
// written into that file: a message would lose its binary head.
#ifndef KESTRUNE_PLATFORM_STANDARD_FDS_H_
#define KESTRUNE_PLATFORM_STANDARD_FDS_H_

namespace kestrune {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null, so that
// no file the program opens can take its number. First thing in main,
// before any file is opened. Returns false when /dev/null cannot be
// opened; the program must then not go on.
bool open_missing_standard_fds();

}  // namespace kestrune

#endif  // KESTRUNE_PLATFORM_STANDARD_FDS_H_
