#include "nettransfer/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace ferrywise::nettransfer {
namespace {

// Window bits for a gzip wrapper instead of zlib's own.
constexpr int kGzipWindowBits = MAX_WBITS + 16;
constexpr int kMemLevel = 8;
// The output starts at this size or the input's, whichever is larger, and doubles while it fills: a small
// manifest costs little, and a large one few copies.
constexpr size_t kFirstOutput = 4096;
// zlib counts in unsigned int, which the input and the output may outgrow.
constexpr size_t kMaxZlibCount = std::numeric_limits<uInt>::max();

// Hands `data` to the stream in pieces zlib can count; true while more is left after this piece.
bool feed(z_stream& stream, std::string_view data, size_t& offset) {
  size_t take = std::min(data.size() - offset, kMaxZlibCount);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + offset));
  stream.avail_in = static_cast<uInt>(take);
  offset += take;
  return offset < data.size();
}

Error zlibError(const char* what, const z_stream& stream) {
  return Error(formatText("%s: %s", {what, stream.msg ? stream.msg : "повреждённые данные"}));
}

}  // namespace

Result<std::string> CompressGzipData(std::string_view data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return Error("ошибка сжатия gzip: не удалось инициализировать zlib");
  }
  std::string out;
  size_t offset = 0;
  size_t used = 0;
  int rc = Z_OK;
  bool more = true;
  while (more) {
    more = feed(stream, data, offset);
    int flush = more ? Z_NO_FLUSH : Z_FINISH;
    do {
      if (used == out.size()) out.resize(std::max(2 * used, kFirstOutput));
      size_t room = std::min(out.size() - used, kMaxZlibCount);
      stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      stream.avail_out = static_cast<uInt>(room);
      rc = deflate(&stream, flush);
      used += room - stream.avail_out;
    } while (stream.avail_out == 0 && rc == Z_OK);
  }
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) return Error("ошибка сжатия gzip");
  out.resize(used);
  return out;
}

Result<std::string> DecompressGzipData(std::string_view data, size_t maxOutput) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
    return Error("ошибка распаковки gzip: не удалось инициализировать zlib");
  }
  struct End {
    z_stream& stream;
    ~End() { inflateEnd(&stream); }
  } end{stream};

  // Room for one byte past the limit: producing it is how going over the limit shows.
  size_t capacity = maxOutput == std::numeric_limits<size_t>::max() ? maxOutput : maxOutput + 1;
  std::string out;
  size_t used = 0;
  size_t offset = 0;
  bool moreInput = feed(stream, data, offset);
  for (;;) {
    if (stream.avail_in == 0 && moreInput) moreInput = feed(stream, data, offset);
    if (used == out.size()) out.resize(std::min(capacity, std::max({2 * used, data.size(), kFirstOutput})));
    size_t room = std::min(out.size() - used, kMaxZlibCount);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(room);
    int rc = inflate(&stream, Z_NO_FLUSH);
    used += room - stream.avail_out;
    if (used > maxOutput) {
      return Error(formatText("распакованные данные gzip больше %d байт", {std::to_string(maxOutput)}));
    }
    bool inputLeft = stream.avail_in > 0 || moreInput;
    if (rc == Z_STREAM_END) {
      if (!inputLeft) break;
      // Another member follows: gzip data may be several concatenated.
      if (inflateReset(&stream) != Z_OK) return zlibError("ошибка распаковки gzip", stream);
      continue;
    }
    if (rc == Z_BUF_ERROR && !inputLeft && stream.avail_out > 0) return Error("данные gzip оборваны");
    if (rc != Z_OK && rc != Z_BUF_ERROR) return zlibError("ошибка распаковки gzip", stream);
  }
  out.resize(used);
  return out;
}

}  // namespace ferrywise::nettransfer
