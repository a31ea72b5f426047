// The block loop of one message: reads the message in blocks of IN_BUF_SIZE
// bytes, carries the unscanned tail of a full block into the next one, has
// each block converted, writes the output, and pads the result with blanks
// so that it is never shorter than the message. No file system: the bytes
// come from a ByteSource and go to a ByteSink, so the same loop serves the
// message cycle, the tests and the fuzzer.
#ifndef KESTRUNE_CONVERT_BLOCK_LOOP_H_
#define KESTRUNE_CONVERT_BLOCK_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "convert/block.h"
#include "convert/conv_state.h"
#include "convert/converter.h"
#include "convert/settings.h"

namespace kestrune {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to buf.size() bytes; fewer means the end of the data. Returns
  // false on a read error.
  virtual bool read(std::span<std::uint8_t> buf, std::size_t* got) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends all of bytes, or returns false.
  virtual bool write(std::span<const std::uint8_t> bytes) = 0;
};

// The bytes of a message held in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  bool read(std::span<std::uint8_t> buf, std::size_t* got) override;

 private:
  std::span<const std::uint8_t> rest_;
};

// Appends what is written to a string; never fails.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool write(std::span<const std::uint8_t> bytes) override;

 private:
  std::string& out_;
};

enum class LoopResult { OK, READ_FAILED, WRITE_FAILED };

// Converts one message from source to sink with conv, whose state is state
// (reset by the caller). Stops at the first read or write failure.
LoopResult convert_blocks(BlockConverter& conv, ConvState& state, Block& b,
                          ByteSource& source, ByteSink& sink);

// The pure conversion of a whole message held in memory.
struct ConvertedMessage {
  std::string bytes;    // what the message file becomes (padding included)
  std::string console;  // what the conversion printed
  ConvState state;      // as the conversion left it
};
ConvertedMessage convert_message(std::span<const std::uint8_t> message,
                                 const Settings& settings, ScanMode mode = ScanMode::RUNS);

}  // namespace kestrune

#endif  // KESTRUNE_CONVERT_BLOCK_LOOP_H_
