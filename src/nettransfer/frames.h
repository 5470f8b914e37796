// The frames of the LAN transfer: one type byte, a 32-bit big-endian payload length, the payload. They travel
// over any byte stream; the TLS connection is one, a memory buffer another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ferrywise::nettransfer {

enum class FrameType : uint8_t {
  FrameHandshakeReq = 1,
  FrameHandshakeResp = 2,
  FrameManifestReq = 3,
  FrameManifestResp = 4,
  FrameFileReq = 5,
  FrameFileChunk = 7,
  FrameFileEnd = 8,
  FrameManifestRespGzip = 10,
  FrameScanStatus = 11,
  FrameManifestPush = 12,
  FrameStatusReq = 13,
  FrameStatusResp = 14,
  FrameHandshakePake = 15,
  FrameHandshakeConfirm = 16,
  FrameError = 255,
};

inline constexpr size_t kFrameHeaderSize = 5;
// Nothing but a handshake may arrive before the PIN is checked, so an unknown peer gets no more room than
// that needs.
inline constexpr uint32_t kMaxHandshakeFrame = 64u << 10;
// Far above a 64 KiB chunk and the compressed manifest of a full scan, far below what would hurt the machine.
inline constexpr uint32_t kMaxFrame = 1u << 30;

// A byte stream in both directions.
class FrameStream {
 public:
  virtual ~FrameStream() = default;
  // Fills all of `buffer`; a stream that ends or fails first is an error.
  virtual Status readExact(std::span<char> buffer) = 0;
  virtual Status write(std::string_view bytes) = 0;
};

struct Frame {
  FrameType type{};
  std::string payload;
};

// Writes the header, then the payload in a second write when there is one. Not atomic against other writers
// of the stream: whoever shares a stream between threads serialises whole frames.
Status WriteFrame(FrameStream& stream, FrameType type, std::string_view payload);

// A frame built in place: `frame` holds kFrameHeaderSize bytes of room, then the payload; the header is
// written into the room and the whole frame goes in one write, so a large payload is neither copied nor sent
// as a separate small record behind its header.
Status WriteFrameInPlace(FrameStream& stream, FrameType type, std::span<char> frame);

// Reads one frame, any type byte included: the caller decides what it expects. The stream's own error comes
// back as it is; a payload longer than `maxPayload` is refused before any of it is read. Memory follows the
// bytes that actually arrive, so a peer that announces much and sends little costs little.
Result<Frame> ReadFrame(FrameStream& stream, uint32_t maxPayload);

}  // namespace ferrywise::nettransfer
