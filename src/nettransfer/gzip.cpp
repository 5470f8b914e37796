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

struct GzipReader::State {
  z_stream stream{};
  bool initialised = false;
  std::string_view data;
  size_t offset = 0;
  bool moreInput = false;
  bool ended = false;
  Status error;
};

GzipReader::GzipReader(std::string_view data) : state_(std::make_unique<State>()) {
  state_->data = data;
  state_->initialised = inflateInit2(&state_->stream, kGzipWindowBits) == Z_OK;
  if (!state_->initialised) {
    state_->error = Error("ошибка распаковки gzip: не удалось инициализировать zlib");
    return;
  }
  state_->moreInput = feed(state_->stream, data, state_->offset);
}

GzipReader::~GzipReader() {
  if (state_->initialised) inflateEnd(&state_->stream);
}

Result<size_t> GzipReader::read(std::span<char> out) {
  State& s = *state_;
  if (s.error) return *s.error;
  if (s.ended) return size_t{0};
  size_t room = std::min(out.size(), kMaxZlibCount);
  s.stream.next_out = reinterpret_cast<Bytef*>(out.data());
  s.stream.avail_out = static_cast<uInt>(room);
  while (s.stream.avail_out == room) {
    if (s.stream.avail_in == 0 && s.moreInput) s.moreInput = feed(s.stream, s.data, s.offset);
    int rc = inflate(&s.stream, Z_NO_FLUSH);
    bool inputLeft = s.stream.avail_in > 0 || s.moreInput;
    if (rc == Z_STREAM_END) {
      if (!inputLeft) {
        s.ended = true;
        break;
      }
      // Another member follows: gzip data may be several concatenated.
      if (inflateReset(&s.stream) != Z_OK) s.error = zlibError("ошибка распаковки gzip", s.stream);
    } else if (rc == Z_BUF_ERROR && !inputLeft) {
      s.error = Error("данные gzip оборваны");
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      s.error = zlibError("ошибка распаковки gzip", s.stream);
    }
    if (s.error) return *s.error;
  }
  return room - s.stream.avail_out;
}

Result<std::string> DecompressGzipData(std::string_view data, size_t maxOutput) {
  GzipReader reader(data);
  // Room for one byte past the limit: producing it is how going over the limit shows.
  size_t capacity = maxOutput == std::numeric_limits<size_t>::max() ? maxOutput : maxOutput + 1;
  std::string out;
  size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::min(capacity, std::max({2 * used, data.size(), kFirstOutput})));
    auto got = reader.read(std::span<char>(out.data() + used, out.size() - used));
    if (!got) return got.error();
    if (*got == 0) break;
    used += *got;
    if (used > maxOutput) {
      return Error(formatText("распакованные данные gzip больше %d байт", {std::to_string(maxOutput)}));
    }
  }
  out.resize(used);
  return out;
}

}  // namespace ferrywise::nettransfer
