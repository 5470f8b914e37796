/*
 * Turns a type and a payload into bytes on a stream and back. Both writers check the length
 * against 32 bits before a byte goes out and share one header layout, which the reader undoes. The
 * reader needs the stream to stand at the first byte of a frame. After an error the stream may
 * stand in the middle of one, so no further frame can be read from it.
 */
#include "nettransfer/frames.h"

#include <algorithm>
#include <array>
#include <limits>

namespace ferrywise::nettransfer {
namespace {

// The most the payload buffer grows by ahead of the bytes that fill it.
constexpr size_t kReadStep = 1u << 20;

Status tooLong(size_t size) {
  return Error(formatText("кадр длиной %d байт не помещается в протокол", {std::to_string(size)}));
}

// Needs five writable bytes at `out`. The length goes highest byte first: 70000 becomes 00 01 11
// 70.
void putHeader(char* out, FrameType type, uint32_t length) {
  out[0] = static_cast<char>(type);
  out[1] = static_cast<char>(length >> 24);
  out[2] = static_cast<char>(length >> 16);
  out[3] = static_cast<char>(length >> 8);
  out[4] = static_cast<char>(length);
}

}  // namespace

Status WriteFrame(FrameStream& stream, FrameType type, std::string_view payload) {
  if (payload.size() > std::numeric_limits<uint32_t>::max()) return tooLong(payload.size());
  std::array<char, kFrameHeaderSize> header;
  putHeader(header.data(), type, static_cast<uint32_t>(payload.size()));
  if (auto failed = stream.write(std::string_view(header.data(), header.size()))) return failed;
  // The header alone is a whole frame of length 0; the reader makes no second read for it either.
  if (payload.empty()) return std::nullopt;
  return stream.write(payload);
}

Status WriteFrameInPlace(FrameStream& stream, FrameType type, std::span<char> frame) {
  // In a shorter span the subtraction below would wrap round to a huge length.
  if (frame.size() < kFrameHeaderSize) return Error("нет места для заголовка кадра");
  size_t length = frame.size() - kFrameHeaderSize;
  if (length > std::numeric_limits<uint32_t>::max()) return tooLong(length);
  putHeader(frame.data(), type, static_cast<uint32_t>(length));
  return stream.write(std::string_view(frame.data(), frame.size()));
}

Result<Frame> ReadFrame(FrameStream& stream, uint32_t maxPayload) {
  std::array<char, kFrameHeaderSize> header;
  if (auto failed = stream.readExact(header)) return *failed;
  Frame frame;
  frame.type = static_cast<FrameType>(static_cast<uint8_t>(header[0]));
  uint32_t length = 0;
  // Going through uint8_t stops a byte of 0x80 or more from being sign-extended where char is
  // signed. The bytes 00 01 11 70 build up as 0, 1, 273, 70000.
  for (size_t i = 1; i < kFrameHeaderSize; ++i) length = length << 8 | static_cast<uint8_t>(header[i]);
  if (length > maxPayload) {
    return Error(formatText("кадр длиной %d байт превышает допустимые %d байт",
                            {std::to_string(length), std::to_string(maxPayload)}));
  }
  while (frame.payload.size() < length) {
    size_t have = frame.payload.size();
    size_t step = std::min<size_t>(length - have, kReadStep);
    // Doubling keeps the copies few; the cap keeps the last growth from overshooting the frame.
    if (have + step > frame.payload.capacity()) {
      // For a payload of 3 MiB this asks for about 1 MiB, then 2 MiB, then 3 MiB instead of 4.
      frame.payload.reserve(std::min<size_t>(length, std::max(have + step, 2 * frame.payload.capacity())));
    }
    frame.payload.resize(have + step);
    if (auto failed = stream.readExact(std::span<char>(frame.payload.data() + have, step))) return *failed;
  }
  return frame;
}

}  // namespace ferrywise::nettransfer
