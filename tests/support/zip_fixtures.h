// Shared pieces of the ZIP tests: files in memory, data that does or does not compress, a parser of the raw
// records that does not use the reader under test, and a builder of archives our writer would never make.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "backup/zip_format.h"
#include "backup/zip_reader.h"
#include "backup/zip_writer.h"
#include "platform/file_store.h"

namespace ferrywise::backup::zip::testing {

// Bytes that Deflate cannot shrink.
inline std::string randomBytes(size_t size, uint64_t seed = 1) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    uint64_t value = generator();
    for (size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(value >> (8 * k));
  }
  return bytes;
}

// Text-like bytes that compress, with no period short enough to hide a shifted or repeated piece.
inline std::string textBytes(size_t size, uint64_t seed = 2) {
  static constexpr std::string_view kWords[] = {"перенос ", "profile ", "Desktop ", "данные ", "registry ",
                                                "файл ",    "backup ",  "архив ",   "\r\n",    "0123 "};
  std::mt19937_64 generator(seed);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) text += kWords[generator() % std::size(kWords)];
  text.resize(size);
  return text;
}

inline uint32_t crcOf(std::string_view data) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Raw Deflate as any compressor makes it.
inline std::string deflateRaw(std::string_view data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A file in memory. `reportedSize` lets a test make info() disagree with the content, as a file that grows
// or shrinks while it is read does.
class MemoryFile final : public platform::ReadFile {
 public:
  explicit MemoryFile(std::string data, std::optional<int64_t> reportedSize = std::nullopt)
      : data_(std::move(data)), reportedSize_(reportedSize) {}

  Result<platform::FileInfo> info() const override {
    platform::FileInfo info;
    info.size = reportedSize_.value_or(static_cast<int64_t>(data_.size()));
    return info;
  }
  Result<size_t> read(std::span<char> buffer) override {
    auto got = readAt(static_cast<int64_t>(position_), buffer);
    if (got) position_ += *got;
    return got;
  }
  Result<size_t> readAt(int64_t offset, std::span<char> buffer) const override {
    if (offset < 0) return Error("неверное смещение");
    if (static_cast<uint64_t>(offset) >= data_.size()) return size_t{0};
    size_t take = std::min(buffer.size(), data_.size() - static_cast<size_t>(offset));
    std::copy_n(data_.data() + offset, take, buffer.data());
    return take;
  }

 private:
  std::string data_;
  std::optional<int64_t> reportedSize_;
  size_t position_ = 0;
};

// An output in memory that the test can watch while the writer owns it; it can fail after so many bytes
// as a full disk does.
class MemoryOutput final : public platform::WriteFile {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable grown;
    std::string bytes;
    std::optional<size_t> room;  // bytes that fit before writes fail
    bool closed = false;

    std::string snapshot() {
      std::lock_guard lock(mutex);
      return bytes;
    }
    // Waits until at least `size` bytes are out; false after about ten seconds.
    bool waitFor(size_t size) {
      std::unique_lock lock(mutex);
      return grown.wait_for(lock, std::chrono::seconds(10), [&] { return bytes.size() >= size; });
    }
  };

  explicit MemoryOutput(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Status write(std::string_view data) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->room && data.size() > *shared_->room - std::min(*shared_->room, shared_->bytes.size())) {
      return Error("недостаточно места на диске", ErrorKind::NoSpace, 28);
    }
    shared_->bytes.append(data);
    shared_->grown.notify_all();
    return std::nullopt;
  }
  platform::ChunkCopy copyFrom(platform::ReadFile& source, std::span<char> buffer) override {
    return platform::copyThroughBuffer(source, *this, buffer);
  }
  Status flush() override { return std::nullopt; }
  Status close() override {
    std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    return std::nullopt;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

inline std::shared_ptr<const ZipReader> openArchive(std::string bytes) {
  auto reader = ZipReader::open(std::make_shared<MemoryFile>(std::move(bytes)));
  if (!reader) ADD_FAILURE() << reader.error().message();
  return reader ? *reader : nullptr;
}

// The entry's whole data, or the error that ended the reading.
inline Result<std::string> readEntry(const ZipReader& reader, size_t index, std::string_view password,
                                     size_t chunk = 64 * 1024) {
  auto stream = reader.openEntry(index, password);
  if (!stream) return stream.error();
  std::string data;
  std::string buffer(chunk, '\0');
  for (;;) {
    auto got = (*stream)->read(buffer);
    if (!got) return got.error();
    if (*got == 0) return data;
    data.append(buffer, 0, *got);
  }
}

inline std::optional<size_t> findEntry(const ZipReader& reader, std::string_view name) {
  const auto& entries = reader.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].name == name) return i;
  }
  return std::nullopt;
}

// ---- the raw records, read without the reader under test ----

struct RawCentral {
  size_t at = 0;  // offset of the record
  uint16_t versionMadeBy = 0, versionNeeded = 0, flags = 0, method = 0, time = 0, date = 0;
  uint32_t crc = 0, compressed = 0, uncompressed = 0;
  uint16_t commentSize = 0, disk = 0, internal = 0;
  uint32_t external = 0, offset = 0;
  std::string name, extra;
};

struct RawEnd {
  size_t at = 0;
  uint16_t count = 0;
  uint32_t directorySize = 0, directoryOffset = 0;
  uint16_t commentSize = 0;
  bool zip64 = false;  // a locator precedes it
  uint64_t zip64Count = 0, zip64DirectorySize = 0, zip64DirectoryOffset = 0;
};

// The end record is taken to be the last 22 bytes: archives under test carry no comment.
inline RawEnd rawEnd(const std::string& archive) {
  RawEnd end;
  EXPECT_GE(archive.size(), kEndSize);
  if (archive.size() < kEndSize) return end;
  end.at = archive.size() - kEndSize;
  const char* p = archive.data() + end.at;
  EXPECT_EQ(get32(p), kEndSignature);
  end.count = get16(p + 10);
  end.directorySize = get32(p + 12);
  end.directoryOffset = get32(p + 16);
  end.commentSize = get16(p + 20);
  if (end.at >= kZip64LocatorSize && get32(p - kZip64LocatorSize) == kZip64LocatorSignature) {
    end.zip64 = true;
    uint64_t record = get64(p - kZip64LocatorSize + 8);
    EXPECT_LE(record + kZip64EndSize, end.at - kZip64LocatorSize);
    if (record + kZip64EndSize <= archive.size()) {
      const char* r = archive.data() + record;
      EXPECT_EQ(get32(r), kZip64EndSignature);
      end.zip64Count = get64(r + 32);
      end.zip64DirectorySize = get64(r + 40);
      end.zip64DirectoryOffset = get64(r + 48);
    }
  }
  return end;
}

inline std::vector<RawCentral> rawCentral(const std::string& archive) {
  RawEnd end = rawEnd(archive);
  uint64_t at = end.zip64 ? end.zip64DirectoryOffset : end.directoryOffset;
  uint64_t count = end.zip64 ? end.zip64Count : end.count;
  std::vector<RawCentral> records;
  for (uint64_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > archive.size()) {
      ADD_FAILURE() << "central directory runs past the file";
      break;
    }
    const char* p = archive.data() + at;
    EXPECT_EQ(get32(p), kCentralHeaderSignature);
    RawCentral c;
    c.at = static_cast<size_t>(at);
    c.versionMadeBy = get16(p + 4);
    c.versionNeeded = get16(p + 6);
    c.flags = get16(p + 8);
    c.method = get16(p + 10);
    c.time = get16(p + 12);
    c.date = get16(p + 14);
    c.crc = get32(p + 16);
    c.compressed = get32(p + 20);
    c.uncompressed = get32(p + 24);
    uint16_t nameSize = get16(p + 28);
    uint16_t extraSize = get16(p + 30);
    c.commentSize = get16(p + 32);
    c.disk = get16(p + 34);
    c.internal = get16(p + 36);
    c.external = get32(p + 38);
    c.offset = get32(p + 42);
    c.name.assign(p + kCentralHeaderSize, nameSize);
    c.extra.assign(p + kCentralHeaderSize + nameSize, extraSize);
    records.push_back(std::move(c));
    at += kCentralHeaderSize + nameSize + extraSize + records.back().commentSize;
  }
  return records;
}

// ---- archives built by hand ----

struct HandEntry {
  std::string name;
  uint16_t method = kMethodStored;  // as stored in the headers (99 for AES)
  uint16_t flags = 0;
  std::string payload;              // the entry's data as it stands in the archive
  uint32_t crc = 0;
  uint64_t uncompressed = 0;
  std::string extra;                // in both headers
  bool zip64Fields = false;         // sizes and offset saturated, the values in a ZIP64 extra field
};

struct HandArchive {
  std::vector<HandEntry> entries;
  bool zip64End = false;  // ZIP64 end record and locator, with the classic fields saturated

  std::string build() const {
    std::string out;
    std::string directory;
    for (const HandEntry& e : entries) {
      uint64_t offset = out.size();
      put32(out, kLocalHeaderSignature);
      put16(out, kVersionDefault);
      put16(out, e.flags);
      put16(out, e.method);
      put32(out, 0);  // time and date
      put32(out, e.crc);
      put32(out, static_cast<uint32_t>(e.payload.size()));
      put32(out, static_cast<uint32_t>(e.uncompressed));
      put16(out, static_cast<uint16_t>(e.name.size()));
      put16(out, static_cast<uint16_t>(e.extra.size()));
      out += e.name;
      out += e.extra;
      out += e.payload;

      std::string extra;
      if (e.zip64Fields) {
        put16(extra, kZip64ExtraId);
        put16(extra, 24);
        put64(extra, e.uncompressed);
        put64(extra, e.payload.size());
        put64(extra, offset);
      }
      extra += e.extra;
      put32(directory, kCentralHeaderSignature);
      put16(directory, 0x0314);
      put16(directory, e.zip64Fields ? kVersionZip64 : kVersionDefault);
      put16(directory, e.flags);
      put16(directory, e.method);
      put32(directory, 0);
      put32(directory, e.crc);
      put32(directory, e.zip64Fields ? 0xFFFFFFFF : static_cast<uint32_t>(e.payload.size()));
      put32(directory, e.zip64Fields ? 0xFFFFFFFF : static_cast<uint32_t>(e.uncompressed));
      put16(directory, static_cast<uint16_t>(e.name.size()));
      put16(directory, static_cast<uint16_t>(extra.size()));
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put32(directory, 0);
      put32(directory, e.zip64Fields ? 0xFFFFFFFF : static_cast<uint32_t>(offset));
      directory += e.name;
      directory += extra;
    }
    uint64_t directoryOffset = out.size();
    out += directory;
    if (zip64End) {
      uint64_t record = out.size();
      put32(out, kZip64EndSignature);
      put64(out, kZip64EndSize - 12);
      put16(out, kVersionZip64);
      put16(out, kVersionZip64);
      put32(out, 0);
      put32(out, 0);
      put64(out, entries.size());
      put64(out, entries.size());
      put64(out, directory.size());
      put64(out, directoryOffset);
      put32(out, kZip64LocatorSignature);
      put32(out, 0);
      put64(out, record);
      put32(out, 1);
    }
    put32(out, kEndSignature);
    put32(out, 0);
    put16(out, zip64End ? 0xFFFF : static_cast<uint16_t>(entries.size()));
    put16(out, zip64End ? 0xFFFF : static_cast<uint16_t>(entries.size()));
    put32(out, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(directory.size()));
    put32(out, zip64End ? 0xFFFFFFFF : static_cast<uint32_t>(directoryOffset));
    put16(out, 0);
    return out;
  }
};

inline std::string aesExtra(int version, int strength, uint16_t method) {
  std::string extra;
  put16(extra, kAesExtraId);
  put16(extra, 7);
  put16(extra, static_cast<uint16_t>(version));
  extra += "AE";
  extra.push_back(static_cast<char>(strength));
  put16(extra, method);
  return extra;
}

}  // namespace ferrywise::backup::zip::testing
