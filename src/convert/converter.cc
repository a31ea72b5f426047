#include "convert/converter.h"

namespace kestrune {

// Placeholder: copies nothing as preamble and passes every byte through.
void MessageConverter::copy_preamble(Block& b) { (void)b; }

void MessageConverter::scan(Block& b, std::size_t stop) {
  while (b.in_pos < stop && state_.body_coding < BC_BASE64) {
    b.out_buf[b.out_pos++] = b.in_buf[b.in_pos];
    ++b.in_pos;
  }
}

}  // namespace kestrune
