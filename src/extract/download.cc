#include "extract/download.h"

namespace kestrune {

// Placeholders until the download-folder exchange is built.
void fetch_downloads(Env&, const Settings&) {}
void move_new_files(Env&, const Settings&) {}
int file_contains(Env&, const std::string&, std::string_view) { return 0; }

}  // namespace kestrune
