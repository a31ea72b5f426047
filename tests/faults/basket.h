// The basket of the fault tests: a folder's worth of varied message files
// (plain, Internet with LF and with CR LF line ends, quoted-printable,
// multipart, "@b" escaped, long lines for DOSCIM wrapping, empty, tiny,
// longer than one and than two blocks, uuencoded and base64 attachments,
// and a few marked done before the first run), each with what a run must
// turn it into.
//
// Almost every message is chosen so that converting it a second time gives
// other bytes than converting it once (a quoted "Sender:" line that a
// second pass takes for a header to drop, a second "@b" escape marker,
// padding that grows with every pass over a message of more than one
// block), so that a double conversion cannot pass for a single one.
#ifndef KESTRUNE_TESTS_FAULTS_BASKET_H_
#define KESTRUNE_TESTS_FAULTS_BASKET_H_

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "convert/settings.h"

namespace kestrune::faults {

enum class Decoder { UUDECODE, MUNPACK };

struct Attachment {
  Decoder decoder;
  std::string file_name;  // the name the mail gives the file
  std::string payload;    // the file's bytes
};

struct BasketMessage {
  std::string name;        // file name in the folder
  std::string kind;        // what sort of message it is, for failure reports
  std::string original;    // its bytes before any run
  bool done_before = false;  // marked done before the first run: never touched
  std::optional<Attachment> attachment;
  // What the conversion makes of it, in the basket's coding: once, and once
  // more from that.
  std::string once;
  std::string twice;
  std::string console;  // what the conversion prints for it (once)
};

struct Basket {
  Coding coding = CODING_WINCIM;
  std::vector<BasketMessage> messages;  // in the program's order (byte order of names)
  // A file that is no message and must stay as it is.
  std::string bystander_name;
  std::string bystander;

  // The command-line arguments that select the basket's coding.
  std::vector<std::string> args() const;
  // Messages the runs have to convert (not done before).
  std::size_t new_count() const;
  // Of those, the ones whose second conversion differs from the first.
  std::size_t telling_count() const;
};

Basket make_basket(Coding coding);

// Writes the basket into dir (an empty folder) and marks the done ones.
void lay_out(const Basket& basket, const std::string& dir);

}  // namespace kestrune::faults

#endif  // KESTRUNE_TESTS_FAULTS_BASKET_H_
