// The copy at the heart of the unpack pass, without the file system: block
// by block, nothing before the start of the attachment text ("Content" for
// base64, a lower-case "b" with "begin" for uuencode), everything from it
// on, with the "@" pairs of an escaped message undone ("@@" is "@", "@b" a
// CR, any other pair is reported and dropped), also when a block boundary
// falls between the two bytes of a pair.
#ifndef KESTRUNE_EXTRACT_UNPACK_COPY_H_
#define KESTRUNE_EXTRACT_UNPACK_COPY_H_

#include <cstddef>
#include <string>

#include "convert/block.h"
#include "convert/conv_state.h"

namespace kestrune {

// Where in the block the attachment text starts, or in_count when it does
// not start in this block. A start counts only when its whole word lies in
// the block (and, for "begin", below SCAN_LIMIT).
std::size_t find_attachment_start(const Block& b, BodyCoding coding);

class UnpackCopy {
 public:
  // coding: BC_BASE64 or BC_UUENCODE; escaped: the message writes "@b" for
  // its carriage returns.
  UnpackCopy(BodyCoding coding, bool escaped) : coding_(coding), escaped_(escaped) {}

  // Copies what the block (in_buf, in_count) holds of the attachment text
  // into out_buf from 0, setting out_pos (never more than in_count bytes).
  // An undecodable pair adds "\n cannot decode character @%x" to console.
  // Returns true for the block in which the start is found.
  bool copy_block(Block& b, std::string& console);

  // After the last block: a lone "@" as the very last byte has no partner
  // and is kept as it stands. Appends it to out_buf (from 0), setting
  // out_pos.
  void finish(Block& b);

 private:
  void copy_from(Block& b, std::size_t from, std::string& console);

  BodyCoding coding_;
  bool escaped_;
  bool start_found_ = false;
  bool pending_at_ = false;  // an "@" whose partner is in the next block
};

}  // namespace kestrune

#endif  // KESTRUNE_EXTRACT_UNPACK_COPY_H_
