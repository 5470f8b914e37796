// libFuzzer target for what a LAN peer sends: frames read from a stream, their JSON records, and gzip
// manifests. Besides "never crashes, hangs or allocates beyond the limits", it checks that a frame read is
// the bytes it came from, that nothing grows past its limit, that every refusal carries a message, and that
// a record read back from its own text is the same record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nettransfer/base64.h"
#include "nettransfer/frames.h"
#include "nettransfer/gzip.h"
#include "nettransfer/manifest_reader.h"
#include "nettransfer/memory_stream.h"
#include "nettransfer/mod_time.h"
#include "nettransfer/records.h"

namespace {

using namespace ferrywise::nettransfer;

constexpr size_t kMaxUnpacked = size_t{1} << 20;
constexpr int kMostFrames = 16;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

template <class Record>
void decodeAndRewrite(std::string_view text) {
  auto record = decodeRecord<Record>(text);
  if (!record) {
    check(!record.error().message().empty());
    return;
  }
  std::string written = encodeRecord(*record);
  auto again = decodeRecord<Record>(written);
  check(again.ok());
  check(*again == *record);
  check(encodeRecord(*again) == written);
}

void decodeEveryRecord(std::string_view text) {
  decodeAndRewrite<HandshakeReq>(text);
  decodeAndRewrite<HandshakeResp>(text);
  decodeAndRewrite<HandshakePake>(text);
  decodeAndRewrite<HandshakeConfirm>(text);
  // The handshake's binary values: whatever decodes is written back as the same text.
  if (auto bytes = decodeBase64(text)) check(encodeBase64(*bytes) == text);
  // A row's time: whatever reads as one is written back as the same text.
  if (auto ns = parseModTime(text)) check(formatModTime(*ns) == text);
  decodeAndRewrite<ManifestResp>(text);
  decodeAndRewrite<FileReqPayload>(text);
  decodeAndRewrite<ScanStatusResp>(text);
  decodeAndRewrite<DiscoveryMessage>(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  MemoryStream stream(input);
  for (int i = 0; i < kMostFrames; ++i) {
    size_t start = stream.consumed();
    auto frame = ReadFrame(stream, kMaxHandshakeFrame);
    if (!frame) {
      check(!frame.error().message().empty());
      break;
    }
    size_t length = stream.consumed() - start;
    check(length == kFrameHeaderSize + frame->payload.size());
    check(frame->payload.size() <= kMaxHandshakeFrame);
    MemoryStream echo;
    check(!WriteFrame(echo, frame->type, frame->payload));
    check(echo.written() == input.substr(start, length));

    decodeEveryRecord(frame->payload);
    // A manifest read as it is inflated is the one read from the whole text.
    const ManifestLimits limits{kMaxUnpacked, 4096, 1024};
    auto streamed = readGzipManifest(frame->payload, limits);
    check(streamed || !streamed.error().message().empty());
    auto unpacked = DecompressGzipData(frame->payload, kMaxUnpacked);
    if (!unpacked) {
      check(!unpacked.error().message().empty());
      check(!streamed);
      continue;
    }
    check(unpacked->size() <= kMaxUnpacked);
    auto whole = readManifest(*unpacked, limits);
    check(whole.ok() == streamed.ok());
    if (whole) check(*whole == *streamed);
    decodeEveryRecord(*unpacked);
  }
  return 0;
}
