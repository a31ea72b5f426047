// The block loop's arithmetic: reads, the carried tail, the scan limit, the
// switch to whole unscanned reads once an attachment is found, pad_count,
// and the padding, driven by a scripted conversion whose every scan step is
// known.
#include "convert/block_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {
namespace {

// A message of n bytes whose bytes tell their offsets apart.
std::string numbered_message(std::size_t n) {
  std::string m(n, '\0');
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return m;
}

// What one call of scan() saw.
struct ScanCall {
  std::size_t in_count;
  std::size_t from;  // in_pos when the scan began
  std::size_t stop;
  std::size_t to;    // in_pos when it ended
};

// A conversion whose steps are scripted by the index of the scanned byte in
// the message text (0 for the first byte after the preamble): each step
// outputs its byte copies(index) times, may find an attachment (sets
// BC_BASE64 and outputs notice), or may consume the rest of the block.
class ScriptedConverter final : public BlockConverter {
 public:
  explicit ScriptedConverter(ConvState& state) : state_(state) {}

  std::size_t preamble_len = 0;
  std::function<int(std::size_t)> copies = [](std::size_t) { return 1; };
  std::optional<std::size_t> attachment_at;
  std::string notice = "[NOTICE]";
  std::optional<std::size_t> swallow_at;  // this step consumes to in_count

  std::vector<ScanCall> calls;
  std::string scanned;  // every byte a step was applied to, in order
  int preamble_calls = 0;

  void copy_preamble(Block& b) override {
    ++preamble_calls;
    while (b.in_pos < preamble_len && b.in_pos < b.in_count) {
      b.out_buf[b.in_pos] = b.in_buf[b.in_pos];
      ++b.in_pos;
    }
  }

  void scan(Block& b, std::size_t stop) override {
    ScanCall call{b.in_count, b.in_pos, stop, 0};
    while (b.in_pos < stop && state_.body_coding < BC_BASE64) {
      const std::size_t index = scanned.size();
      scanned.push_back(static_cast<char>(b.in_buf[b.in_pos]));
      if (attachment_at && index == *attachment_at) {
        state_.body_coding = BC_BASE64;
        std::memcpy(b.out_buf.data() + b.out_pos, notice.data(), notice.size());
        b.out_pos += notice.size();
      } else if (swallow_at && index == *swallow_at) {
        b.in_pos = b.in_count;
      } else {
        for (int k = 0; k < copies(index); ++k) b.out_buf[b.out_pos++] = b.in_buf[b.in_pos];
      }
      ++b.in_pos;
    }
    call.to = b.in_pos;
    calls.push_back(call);
  }

 private:
  ConvState& state_;
};

class TestSource final : public ByteSource {
 public:
  explicit TestSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<int> fail_at;  // 1-based read that fails
  std::vector<std::size_t> asked;

  bool read(std::span<std::uint8_t> buf, std::size_t* got) override {
    asked.push_back(buf.size());
    if (fail_at && static_cast<int>(asked.size()) == *fail_at) return false;
    *got = std::min(buf.size(), bytes_.size() - pos_);
    std::memcpy(buf.data(), bytes_.data() + pos_, *got);
    pos_ += *got;
    return true;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

class TestSink final : public ByteSink {
 public:
  std::optional<int> fail_at;  // 1-based write that fails
  std::vector<std::size_t> sizes;
  std::string bytes;

  bool write(std::span<const std::uint8_t> b) override {
    sizes.push_back(b.size());
    if (fail_at && static_cast<int>(sizes.size()) == *fail_at) return false;
    bytes.append(reinterpret_cast<const char*>(b.data()), b.size());
    return true;
  }
};

class CarriedTailAndPadding : public ::testing::Test {
 protected:
  CarriedTailAndPadding() : block_(std::make_unique<Block>()), conv_(state_) {}

  LoopResult run(TestSource& source) { return convert_blocks(conv_, state_, *block_, source, sink_); }

  std::vector<std::size_t> in_counts() const {
    std::vector<std::size_t> v;
    for (const ScanCall& c : conv_.calls) v.push_back(c.in_count);
    return v;
  }
  std::vector<std::size_t> stops() const {
    std::vector<std::size_t> v;
    for (const ScanCall& c : conv_.calls) v.push_back(c.stop);
    return v;
  }

  ConvState state_;
  std::unique_ptr<Block> block_;
  ScriptedConverter conv_;
  TestSink sink_;
};

using Sizes = std::vector<std::size_t>;

TEST_F(CarriedTailAndPadding, ShortMessageIsOneBlockScannedToItsLastByte) {
  // 9800 bytes: more than SCAN_LIMIT, but not a full block.
  const std::string m = numbered_message(9800);
  conv_.preamble_len = 53;
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(in_counts(), Sizes{9800});
  EXPECT_EQ(stops(), Sizes{9800});
  EXPECT_EQ(conv_.calls[0].from, 53u);  // the scan begins behind the preamble
  EXPECT_EQ(conv_.scanned, m.substr(53));
  EXPECT_EQ(sink_.bytes, m);
  EXPECT_EQ(sink_.sizes, Sizes{9800});
  EXPECT_EQ(state_.pad_count, 0);
  EXPECT_TRUE(state_.started);
  EXPECT_EQ(conv_.preamble_calls, 1);
}

TEST_F(CarriedTailAndPadding, ExactlyTenThousandBytesCarryTheirTailIntoASecondBlock) {
  const std::string m = numbered_message(10000);
  conv_.preamble_len = 53;
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(source.asked, (Sizes{10000, 9500}));  // the second read finds nothing
  EXPECT_EQ(in_counts(), (Sizes{10000, 500}));
  EXPECT_EQ(stops(), (Sizes{SCAN_LIMIT, 500}));
  EXPECT_EQ(conv_.scanned, m.substr(53));  // every text byte scanned once, in order
  // 10500 bytes counted, 10000 written: 500 blanks of padding.
  EXPECT_EQ(sink_.sizes, (Sizes{9500, 500, 500}));
  EXPECT_EQ(sink_.bytes, m + std::string(500, ' '));
  EXPECT_EQ(state_.pad_count, 0);
  EXPECT_EQ(conv_.preamble_calls, 1);
}

TEST_F(CarriedTailAndPadding, TwentyThousandBytesMakeThreeBlocksOfTwentyOneThousand) {
  const std::string m = numbered_message(20000);
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(source.asked, (Sizes{10000, 9500, 9500}));
  EXPECT_EQ(in_counts(), (Sizes{10000, 10000, 1000}));
  EXPECT_EQ(stops(), (Sizes{SCAN_LIMIT, SCAN_LIMIT, 1000}));
  EXPECT_EQ(conv_.scanned, m);
  EXPECT_EQ(sink_.bytes, m + std::string(1000, ' '));
  EXPECT_EQ(sink_.sizes, (Sizes{9500, 9500, 1000, 1000}));
}

TEST_F(CarriedTailAndPadding, AfterAnAttachmentLaterBlocksAreReadWholeAndNotScanned) {
  // 35000 bytes; the first scan stops at 9500, the attachment is found at
  // position 3000 of the second block.
  const std::string m = numbered_message(35000);
  conv_.attachment_at = 9500 + 3000;
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(source.asked, (Sizes{10000, 9500, 10000, 10000}));
  // The third and fourth blocks are never scanned.
  EXPECT_EQ(in_counts(), (Sizes{10000, 10000}));
  EXPECT_EQ(conv_.scanned, m.substr(0, 12501));
  const std::string text = m.substr(0, 12500) + conv_.notice;
  // Blocks of 10000, 10000, 10000 and 5500 bytes: 35500 in all.
  EXPECT_EQ(sink_.bytes.size(), 35500u);
  EXPECT_EQ(sink_.bytes, text + std::string(35500 - text.size(), ' '));
  EXPECT_EQ(state_.body_coding, BC_BASE64);
}

TEST_F(CarriedTailAndPadding, AStepThatConsumesToTheEndOfAFullBlockLeavesNothingToCarry) {
  const std::string m = numbered_message(15000);
  conv_.swallow_at = 100;
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(source.asked, (Sizes{10000, 10000}));
  EXPECT_EQ(in_counts(), (Sizes{10000, 5000}));
  EXPECT_EQ(conv_.scanned, m.substr(0, 101) + m.substr(10000));
  // 15000 counted, 100 + 5000 written.
  EXPECT_EQ(sink_.bytes, m.substr(0, 100) + m.substr(10000) + std::string(9900, ' '));
}

TEST_F(CarriedTailAndPadding, APreambleBeyondTheScanLimitCarriesTheTextBehindIt) {
  const std::string m = numbered_message(12000);
  conv_.preamble_len = 9800;
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(source.asked, (Sizes{10000, 9800}));
  EXPECT_EQ(in_counts(), (Sizes{10000, 2200}));
  EXPECT_EQ(conv_.scanned, m.substr(9800));
  EXPECT_EQ(sink_.bytes, m + std::string(200, ' '));
}

TEST_F(CarriedTailAndPadding, LongerOutputLowersThePaddingAndOnlyAPositiveTotalIsPadded) {
  // Every byte doubled in the first 9500 steps, every byte dropped after:
  // 10500 counted, 19000 written, so pad_count ends negative.
  const std::string m = numbered_message(10000);
  conv_.copies = [](std::size_t i) { return i < 9500 ? 2 : 0; };
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(sink_.sizes, Sizes{19000});
  EXPECT_EQ(state_.pad_count, 10500 - 19000);
}

TEST_F(CarriedTailAndPadding, ShorterOutputIsPaddedToTheCountedLength) {
  // Only every second byte kept: 20000 bytes counted as 21000, 10000 written.
  const std::string m = numbered_message(20000);
  conv_.copies = [](std::size_t i) { return i % 2 == 0 ? 1 : 0; };
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(sink_.bytes.size(), 21000u);
  std::string kept;
  for (std::size_t i = 0; i < m.size(); i += 2) kept.push_back(m[i]);
  EXPECT_EQ(sink_.bytes, kept + std::string(11000, ' '));
}

TEST_F(CarriedTailAndPadding, PaddingOf25000BlanksGoesOutIn10000BytePieces) {
  // Everything dropped: blocks of 10000, 10000 and 5000 bytes (24000 read,
  // 1000 carried), nothing written by the blocks themselves.
  const std::string m = numbered_message(24000);
  conv_.copies = [](std::size_t) { return 0; };
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(in_counts(), (Sizes{10000, 10000, 5000}));
  EXPECT_EQ(sink_.sizes, (Sizes{10000, 10000, 5000}));
  EXPECT_EQ(sink_.bytes, std::string(25000, ' '));
  EXPECT_EQ(state_.pad_count, 0);
}

TEST_F(CarriedTailAndPadding, PaddingOfExactly10000BlanksIsOnePieceAndNoEmptyRemainder) {
  // 500 bytes kept of 10500 counted.
  const std::string m = numbered_message(10000);
  conv_.copies = [](std::size_t i) { return i < 500 ? 1 : 0; };
  TestSource source(m);
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(sink_.sizes, (Sizes{500, 10000}));
  EXPECT_EQ(sink_.bytes, m.substr(0, 500) + std::string(10000, ' '));
}

TEST_F(CarriedTailAndPadding, EmptyMessageWritesNothing) {
  TestSource source("");
  ASSERT_EQ(run(source), LoopResult::OK);
  EXPECT_EQ(conv_.preamble_calls, 1);
  EXPECT_TRUE(state_.started);
  EXPECT_TRUE(sink_.sizes.empty());
  EXPECT_EQ(state_.pad_count, 0);
}

TEST_F(CarriedTailAndPadding, ReadFailureStopsTheLoop) {
  const std::string m = numbered_message(25000);
  TestSource source(m);
  source.fail_at = 2;
  EXPECT_EQ(run(source), LoopResult::READ_FAILED);
  EXPECT_EQ(source.asked.size(), 2u);
  EXPECT_EQ(sink_.sizes, Sizes{9500});  // the first block only, no padding
}

TEST_F(CarriedTailAndPadding, FailedFirstReadWritesNothing) {
  TestSource source(numbered_message(100));
  source.fail_at = 1;
  EXPECT_EQ(run(source), LoopResult::READ_FAILED);
  EXPECT_TRUE(sink_.sizes.empty());
  EXPECT_EQ(conv_.preamble_calls, 0);
}

TEST_F(CarriedTailAndPadding, WriteFailureStopsTheLoopAtThatWrite) {
  struct Case {
    int fail_at;
    std::size_t reads;  // reads made before the loop stopped
  };
  // 24000 bytes, everything dropped after the first 100 steps of each block:
  // writes are 100, 100, 100 (blocks), then 10000, 10000, 4700 (padding).
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{3, 3}, Case{4, 3}, Case{6, 3}}) {
    SCOPED_TRACE(c.fail_at);
    ConvState state;
    auto block = std::make_unique<Block>();
    ScriptedConverter conv(state);
    conv.copies = [](std::size_t i) { return (i < 100 || (i >= 9500 && i < 9600) || (i >= 19000 && i < 19100)) ? 1 : 0; };
    TestSource source(numbered_message(24000));
    TestSink sink;
    sink.fail_at = c.fail_at;
    EXPECT_EQ(convert_blocks(conv, state, *block, source, sink), LoopResult::WRITE_FAILED);
    EXPECT_EQ(sink.sizes.size(), static_cast<std::size_t>(c.fail_at));  // nothing written after it
    EXPECT_EQ(source.asked.size(), c.reads);
  }
}

TEST(WholeMessageInMemory, PlainTextPassesUnchangedAndPadsTheCarriedBytes) {
  // A text with no byte that the conversion acts on, one block and three.
  for (std::size_t n : {std::size_t{700}, std::size_t{25000}}) {
    SCOPED_TRACE(n);
    std::string m(26, '\0');
    m[6] = 26;
    m.push_back('\0');
    m += std::string(26, '0');
    while (m.size() < n) m += "kkk zzz ppp.\n";
    m.resize(n);
    const ConvertedMessage out = convert_message(
        {reinterpret_cast<const std::uint8_t*>(m.data()), m.size()}, Settings{});
    const std::size_t carried = n > IN_BUF_SIZE ? 1000 : 0;
    EXPECT_EQ(out.bytes, m + std::string(carried, ' '));
    EXPECT_EQ(out.console, "");
    EXPECT_TRUE(out.state.started);
  }
}

}  // namespace
}  // namespace kestrune
