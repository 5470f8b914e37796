/*
 * Pins down the frame format byte by byte and the limits on reading it: one type byte, a four-byte
 * big-endian length, then the payload. A table of frames with hand-written headers is used for
 * writing, reading and in-place writing, so the directions are checked against fixed bytes and not
 * merely against each other. RecordingStream wraps a memory stream to show how many reads and
 * writes were made and how large they were. The later tests use that, and a cap on the process's
 * memory, to check that an announced length alone never makes ReadFrame allocate or read that
 * much.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <new>
#include <optional>
#include <vector>

#include "nettransfer/frames.h"
#include "nettransfer/memory_stream.h"

namespace ferrywise::nettransfer {
namespace {

// Takes unsigned values so that 0xFF needs no cast, and builds from a range so that zero bytes are
// kept; a C string would end at the first one.
std::string bytes(std::initializer_list<unsigned char> list) { return std::string(list.begin(), list.end()); }

// A memory stream that notes the size of every read and write it is asked for, and can fail a write.
class RecordingStream final : public FrameStream {
 public:
  // `failingWrite` counts from 0: 0 fails the first write, 1 the second. Without it no write is
  // made to fail.
  explicit RecordingStream(std::string_view input = {}, std::optional<size_t> failingWrite = std::nullopt)
      : memory_(input), failingWrite_(failingWrite) {}

  Status readExact(std::span<char> buffer) override {
    // Noted before the read is tried, so a read that fails is recorded as well.
    reads.push_back(buffer.size());
    return memory_.readExact(buffer);
  }
  Status write(std::string_view data) override {
    writes.push_back(data.size());
    // The current write is already in the list, so its index is the size minus one. An empty
    // optional equals no index. The failing write's data does not reach the memory stream.
    if (failingWrite_ == writes.size() - 1) return Error("соединение разорвано");
    return memory_.write(data);
  }
  const std::string& written() const { return memory_.written(); }
  size_t consumed() const { return memory_.consumed(); }

  std::vector<size_t> reads;
  std::vector<size_t> writes;

 private:
  MemoryStream memory_;
  std::optional<size_t> failingWrite_;
};

struct WireCase {
  const char* name;
  FrameType type;
  std::string payload;
  std::string header;
};

// Headers are written out by hand to be independent of the code under test. The length counts
// bytes, not characters: "файл не найден" has 12 two-byte letters and 2 spaces, which makes 26, or
// 0x1A. Length 256 is 00 00 01 00, which a little-endian writer would get wrong.
std::vector<WireCase> wireCases() {
  return {
      {"manifest request", FrameType::FrameManifestReq, "", bytes({0x03, 0, 0, 0, 0})},
      {"file end", FrameType::FrameFileEnd, "", bytes({0x08, 0, 0, 0, 0})},
      {"status request", FrameType::FrameStatusReq, "", bytes({0x0D, 0, 0, 0, 0})},
      {"error text", FrameType::FrameError, "файл не найден", bytes({0xFF, 0, 0, 0, 0x1A})},
      {"length 256 big-endian", FrameType::FrameFileChunk, std::string(256, 'x'), bytes({0x07, 0, 0, 0x01, 0})},
      {"full chunk", FrameType::FrameFileChunk, std::string(65536, 'y'), bytes({0x07, 0, 0x01, 0, 0})},
      {"handshake", FrameType::FrameHandshakeReq, R"({"pin":"123456"})", bytes({0x01, 0, 0, 0, 16})},
  };
}

TEST(LanFrame, WritesHeaderThenPayloadAndReadsEveryFrameBackInOrder) {
  RecordingStream out;
  std::string expected;
  std::vector<size_t> expectedWrites;
  for (const auto& c : wireCases()) {
    ASSERT_FALSE(WriteFrame(out, c.type, c.payload)) << c.name;
    expected += c.header + c.payload;
    // Header and payload go separately; an empty payload is no write at all.
    expectedWrites.push_back(kFrameHeaderSize);
    if (!c.payload.empty()) expectedWrites.push_back(c.payload.size());
  }
  EXPECT_EQ(out.written(), expected);
  EXPECT_EQ(out.writes, expectedWrites);

  // Reads the hand-made bytes, not the writer's output, so a mistake shared by writer and reader
  // would still show.
  MemoryStream in(expected);
  for (const auto& c : wireCases()) {
    auto frame = ReadFrame(in, kMaxFrame);
    ASSERT_TRUE(frame) << c.name << ": " << frame.error().message();
    EXPECT_EQ(frame->type, c.type) << c.name;
    EXPECT_EQ(frame->payload, c.payload) << c.name;
  }
  EXPECT_FALSE(ReadFrame(in, kMaxFrame)) << "nothing is left after the last frame";
}

// The caller leaves room for the header at the front of the string, and the function fills it in,
// so header and payload leave in a single write.
TEST(LanFrame, AFrameBuiltInPlaceIsTheSameBytesInOneWrite) {
  RecordingStream out;
  std::string expected;
  for (const auto& c : wireCases()) {
    // The question marks must all be overwritten; one left over would break the byte comparison.
    std::string frame = std::string(kFrameHeaderSize, '?') + c.payload;
    ASSERT_FALSE(WriteFrameInPlace(out, c.type, frame)) << c.name;
    expected += c.header + c.payload;
  }
  EXPECT_EQ(out.written(), expected);
  EXPECT_EQ(out.writes.size(), wireCases().size());
  // Four bytes, one fewer than the header needs.
  std::string tooShort = "1234";
  EXPECT_TRUE(WriteFrameInPlace(out, FrameType::FrameFileChunk, tooShort));
  EXPECT_EQ(out.writes.size(), wireCases().size()) << "nothing written without room for the header";
}

// Type 6 is passed on with its payload instead of failing, so the stream stays aligned on the next
// frame and the decision is left to the caller.
TEST(LanFrame, ReadsTypesItDoesNotKnowForTheCallerToRefuse) {
  MemoryStream in(bytes({0x06, 0, 0, 0, 1, 'z'}));
  auto frame = ReadFrame(in, kMaxFrame);
  ASSERT_TRUE(frame);
  EXPECT_EQ(static_cast<int>(frame->type), 6);
  EXPECT_EQ(frame->payload, "z");
}

// The cuts fall before the header, inside it, inside the payload and right after the header. The
// stream's own message must come through in each case, with no partial frame.
TEST(LanFrame, AStreamEndingInsideAFrameGivesTheStreamsErrorAndNoFrame) {
  struct Case {
    const char* name;
    std::string input;
  };
  for (const auto& c : {Case{"nothing", ""}, Case{"three header bytes", bytes({0x03, 0, 0})},
                        Case{"part of the payload", bytes({0x07, 0, 0, 0, 5, 'a', 'b', 'c'})},
                        Case{"payload missing", bytes({0xFF, 0, 0, 0, 0x1A})}}) {
    MemoryStream in(c.input);
    auto frame = ReadFrame(in, kMaxFrame);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().message(), "неожиданный конец потока") << c.name;
  }
}

// Failing write 0 is the header and 1 the payload, so one or two writes are expected. After a
// failed header the payload must not be sent.
TEST(LanFrame, AFailedWriteIsReturnedAsItIsAndNothingFollowsIt) {
  for (size_t failing : {0u, 1u}) {
    RecordingStream out({}, failing);
    auto failed = WriteFrame(out, FrameType::FrameFileChunk, "data");
    ASSERT_TRUE(failed) << failing;
    EXPECT_EQ(failed->message(), "соединение разорвано");
    EXPECT_EQ(out.writes.size(), failing + 1) << "no write after the failing one";
  }
}

// The limit is inclusive: 0x00010000 passes for a handshake and 0x00010001 does not. Lengths with
// the top bit set are included because they would turn negative in a signed 32-bit integer and
// slip under the limit.
TEST(LanFrame, APayloadOverTheLimitIsRefusedBeforeAnyOfItIsRead) {
  struct Case {
    const char* name;
    uint32_t limit;
    std::string header;
    bool accepted;
  };
  const Case cases[] = {
      {"handshake at its limit", kMaxHandshakeFrame, bytes({0x01, 0, 0x01, 0, 0}), true},
      {"handshake one byte over", kMaxHandshakeFrame, bytes({0x01, 0, 0x01, 0, 1}), false},
      {"1 GiB where a handshake belongs", kMaxHandshakeFrame, bytes({0x01, 0x40, 0, 0, 0}), false},
      {"one byte over 1 GiB", kMaxFrame, bytes({0x0A, 0x40, 0, 0, 1}), false},
      {"the largest length the field holds", kMaxFrame, bytes({0x0A, 0xFF, 0xFF, 0xFF, 0xFF}), false},
  };
  for (const auto& c : cases) {
    // Only a frame within the limit has its payload behind the header; the others announce what never comes.
    std::string input = c.header + (c.accepted ? std::string(c.limit, 'p') : std::string());
    RecordingStream in(input);
    auto frame = ReadFrame(in, c.limit);
    EXPECT_EQ(frame.ok(), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(frame->payload.size(), c.limit) << c.name;
    } else {
      // Exactly one read, of header size: the refusal comes before the payload is touched.
      EXPECT_EQ(in.reads, std::vector<size_t>{kFrameHeaderSize}) << c.name << ": read past the header";
      EXPECT_NE(frame.error().message().find("превышает"), std::string::npos) << c.name;
    }
  }
}

// Lowers the process's address-space limit to what it uses now plus `headroom`, for as long as it lives.
class AddressSpaceCap {
 public:
  // The first number in statm is the process's total virtual size in pages, which is the quantity
  // RLIMIT_AS restricts.
  explicit AddressSpaceCap(size_t headroom) {
    getrlimit(RLIMIT_AS, &saved_);
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    rlimit capped = saved_;
    // Only the soft limit is lowered; the hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    capped.rlim_cur = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    // Without a page count the limit is not set, and the test sees this through active().
    active_ = pages > 0 && setrlimit(RLIMIT_AS, &capped) == 0;
  }
  ~AddressSpaceCap() { setrlimit(RLIMIT_AS, &saved_); }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// 1 GiB announced, 10 bytes sent.
const std::string kBigPromise = bytes({0x0A, 0x40, 0, 0, 0}) + std::string(10, 'm');

// The stream holds 15 bytes, 5 of header and 10 of payload. The first payload read may ask for at
// most 1 MiB of the announced gigabyte, and when it fails no further read may follow.
TEST(LanFrame, APeerAnnouncingMuchAndSendingLittleIsReadInBoundedPieces) {
  RecordingStream in(kBigPromise);
  auto frame = ReadFrame(in, kMaxFrame);
  ASSERT_FALSE(frame);
  EXPECT_EQ(in.consumed(), kBigPromise.size());
  ASSERT_EQ(in.reads.size(), 2u);
  EXPECT_LE(in.reads[1], size_t{1} << 20) << "the payload buffer was sized from the header";
}

TEST(LanFrame, APeerAnnouncingMuchAndSendingLittleGetsNoMemoryReservedForIt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs an unbounded address space";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer needs an unbounded address space";
#endif
#endif
  // Reserving the announced length, even untouched, would not fit under this cap.
  AddressSpaceCap cap(size_t{256} << 20);
  ASSERT_TRUE(cap.active());
  MemoryStream in(kBigPromise);
  // Stays empty if ReadFrame throws bad_alloc, which separates running out of memory from the
  // ordinary error expected for a short stream.
  std::optional<Result<Frame>> capped;
  try {
    capped.emplace(ReadFrame(in, kMaxFrame));
  } catch (const std::bad_alloc&) {
  }
  ASSERT_TRUE(capped) << "ReadFrame allocated the announced gigabyte";
  EXPECT_FALSE(*capped);
}

// The payload is 2.5 MiB, 2621440 bytes, so it cannot arrive in one read of at most 1 MiB and has
// to be put together from several.
TEST(LanFrame, ALargeFrameArrivesInBoundedReadsAndWhole) {
  std::string payload(5 * (size_t{1} << 20) / 2, '\0');
  // Varied bytes (0, 30, 61 for the first three) so that a payload shifted by a byte or two does
  // not compare equal, as one of a single value would.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7919 >> 8);
  MemoryStream encoder;
  ASSERT_FALSE(WriteFrame(encoder, FrameType::FrameManifestRespGzip, payload));
  RecordingStream in(encoder.written());
  auto frame = ReadFrame(in, kMaxFrame);
  ASSERT_TRUE(frame) << frame.error().message();
  // Compared inside EXPECT_TRUE so that a failure does not print megabytes.
  EXPECT_TRUE(frame->payload == payload);
  EXPECT_LE(*std::max_element(in.reads.begin(), in.reads.end()), size_t{1} << 20);
}

}  // namespace
}  // namespace ferrywise::nettransfer
