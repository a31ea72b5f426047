#include "extract/unpack.h"

namespace kestrune {

// Placeholder until the unpack pass is built.
UnpackResult unpack_attachment(Env&, Block&, const std::string&, const ConvState&) { return {}; }

}  // namespace kestrune
