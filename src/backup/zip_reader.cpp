/*
 * Opens an archive from its tail and hands out its entries as sequential streams. ZipReader::open
 * finds the end record, prefers the ZIP64 one when a locator precedes it, reads the central
 * directory through Cursor and has checkLayout refuse overlapping entries. openEntry then compares
 * the local header with the directory, sets up decryption and returns an EntryStream. That stream
 * pulls bytes, decrypts, inflates and counts them, and checks code and CRC when the data ends, so
 * what it returned earlier is verified only once it has been read to the end.
 */
#include "backup/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <numeric>
#include <optional>

#include "backup/winzip_aes.h"
#include "backup/zip_format.h"

namespace ferrywise::backup::zip {
namespace {

// The end record sits within the last 64 KiB (its comment's longest) plus its own size.
constexpr size_t kEndSearch = kMax16 + kEndSize;
constexpr size_t kInputChunk = 64 * 1024;
constexpr size_t kDirectoryChunk = 256 * 1024;
// Local headers that lie this close together are read at open in one go.
constexpr uint64_t kHeaderWindow = 64 * 1024;

// Exactly buffer.size() bytes at `offset`; a file that ends first is damaged.
Status readExact(const platform::ReadFile& file, uint64_t offset, std::span<char> buffer) {
  // One read may return less than asked for, so reading goes on from where it stopped. An empty
  // buffer succeeds without touching the file.
  size_t got = 0;
  while (got < buffer.size()) {
    auto read = file.readAt(static_cast<int64_t>(offset + got), buffer.subspan(got));
    if (!read) return Error::wrap("ошибка чтения архива: %w", read.error());
    if (*read == 0) return damaged("файл обрывается");
    got += *read;
  }
  return std::nullopt;
}

// Sequential reading of the central directory through a window, so that its size costs no memory.
class Cursor {
 public:
  Cursor(const platform::ReadFile& file, uint64_t begin, uint64_t end) : file_(file), position_(begin), end_(end) {}

  // The next `size` bytes, left to be taken; valid until the next call.
  Result<std::string_view> peek(size_t size) {
    // Comparing with what is left, rather than adding to position_, cannot overflow for an
    // oversized request.
    if (size > end_ - position_) return damaged("центральный каталог обрывается");
    // A request that crosses the window's end reloads from position_, so a record is always
    // contiguous. With 300 KiB of directory, the first load takes 256 KiB; a record starting 10
    // bytes before that edge is read again whole at the start of the next window. A record larger
    // than the chunk enlarges the window to fit.
    if (position_ < windowStart_ || position_ + size > windowStart_ + window_.size()) {
      size_t length = static_cast<size_t>(std::min<uint64_t>(std::max(size, kDirectoryChunk), end_ - position_));
      window_.resize(length);
      if (auto failed = readExact(file_, position_, window_)) return *failed;
      windowStart_ = position_;
    }
    return std::string_view(window_.data() + (position_ - windowStart_), size);
  }

  // The next `size` bytes; valid until the next call.
  Result<std::string_view> take(size_t size) {
    auto bytes = peek(size);
    // Only the position moves, so the returned view stays valid. On failure nothing is consumed.
    if (bytes) position_ += size;
    return bytes;
  }

 private:
  const platform::ReadFile& file_;
  uint64_t position_;
  uint64_t end_;
  std::string window_;
  uint64_t windowStart_ = 0;
};

ZipEntry entryOf(CentralRecord&& record) {
  ZipEntry entry;
  entry.name = std::move(record.name);
  entry.flags = record.flags;
  // An AES entry carries its real compression method in the AES extra field; the record's own
  // method field only marks it as encrypted. The rest of the reader therefore sees stored or
  // deflate here.
  entry.method = record.aes ? record.aes->method : record.method;
  entry.versionNeeded = record.versionNeeded;
  entry.versionMadeBy = record.versionMadeBy;
  entry.dosTime = record.time.time;
  entry.dosDate = record.time.date;
  entry.crc32 = record.crc;
  entry.compressedSize = record.compressedSize;
  entry.uncompressedSize = record.uncompressedSize;
  entry.localHeaderOffset = record.localHeaderOffset;
  entry.externalAttributes = record.externalAttributes;
  if (record.aes) {
    entry.aesVersion = record.aes->version;
    entry.aesStrength = record.aes->strength;
  }
  entry.zip64 = record.zip64;
  return entry;
}

// Every entry's local header, name, extra field and data must lie apart from every other's and from the
// central directory: an archive whose records share data would unpack far more than it holds. Entries
// whose local header cannot be read or is not one are left to openEntry, which refuses them; so are those
// whose data would run past the end of the file.
Status checkLayout(const platform::ReadFile& file, uint64_t fileSize, const std::vector<ZipEntry>& entries,
                   uint64_t directoryBegin, uint64_t directoryEnd) {
  // Indexes are sorted instead of the entries, which keep their directory order because openEntry
  // addresses them by index.
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return entries[x].localHeaderOffset < entries[y].localHeaderOffset;
  });
  std::string window;
  uint64_t windowStart = 0;
  const ZipEntry* previous = nullptr;
  uint64_t previousEnd = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const ZipEntry& entry = entries[order[k]];
    uint64_t offset = entry.localHeaderOffset;
    // Skipped entries do not become `previous`, so they take no part in the overlap test.
    if (offset > fileSize || fileSize - offset < kLocalHeaderSize) continue;
    // Reloading is needed only when this fixed header is not wholly inside the window. Since
    // offsets ascend, loads move forward through the file.
    if (offset < windowStart || offset + kLocalHeaderSize > windowStart + window.size()) {
      // The window runs on over the headers that follow closely, as those of small entries do.
      uint64_t until = offset + kLocalHeaderSize;
      for (size_t j = k + 1; j < order.size(); ++j) {
        uint64_t next = entries[order[j]].localHeaderOffset;
        // The distance is measured from the window's first header, not from the neighbour, which
        // bounds the window to 64 KiB plus one fixed header however many entries follow.
        if (next - offset > kHeaderWindow) break;
        until = next + kLocalHeaderSize;
      }
      window.resize(static_cast<size_t>(std::min(until, fileSize) - offset));
      if (auto failed = readExact(file, offset, window)) return failed;
      windowStart = offset;
    }
    std::string_view bytes = std::string_view(window).substr(static_cast<size_t>(offset - windowStart));
    auto local = decodeLocalHeader(bytes, entry.name);
    if (!local) continue;
    // The local header's own size is used, since its extra field may differ in length from the
    // central one.
    uint64_t dataStart = offset + local->size();
    if (dataStart > fileSize || entry.compressedSize > fileSize - dataStart) continue;
    uint64_t end = dataStart + entry.compressedSize;
    // Sorted by start and apart so far: only the one before can reach into this one.
    if (previous && offset < previousEnd) {
      return damaged("данные записей перекрываются", previous->name + ", " + entry.name);
    }
    // Both ranges are half-open, so an entry may end exactly where the directory begins.
    if (offset < directoryEnd && directoryBegin < end) {
      return damaged("данные записи перекрывают центральный каталог", entry.name);
    }
    previous = &entry;
    previousEnd = end;
  }
  return std::nullopt;
}

// One entry's data: read through the archive's positional reads, decrypted, inflated and checked.
class EntryStream final : public platform::ReadFile {
 public:
  // `payload` counts only the compressed bytes: for an encrypted entry, the salt and verifier
  // before them and the authentication code after them are already excluded. start() must succeed
  // before the first read of a deflated entry.
  EntryStream(std::shared_ptr<const platform::ReadFile> archive, const ZipEntry& entry, uint64_t dataStart,
              uint64_t payload, std::optional<WinZipAesDecryptor> decryptor)
      : archive_(std::move(archive)),
        name_(entry.name),
        method_(entry.method),
        expectedCrc_(entry.crc32),
        // AE-2 leaves the CRC out: its authentication code stands for it.
        checkCrc_(entry.aesVersion != 2),
        declared_(entry.uncompressedSize),
        position_(dataStart),
        remaining_(payload),
        decryptor_(std::move(decryptor)) {}

  ~EntryStream() override {
    // inflateEnd may run only on a stream that inflateInit2 accepted, which the flag records.
    if (inflating_) inflateEnd(&stream_);
  }
  // zlib's internal state is tied to the address of its z_stream, so the object has to stay where
  // it was built.
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  Status start() {
    if (method_ != kMethodDeflate) return std::nullopt;
    // Negative window bits select raw Deflate, the form ZIP uses, without zlib's header and
    // checksum.
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return Error("ошибка распаковки: не удалось инициализировать zlib");
    inflating_ = true;
    // No more than the entry holds: most are small, and a read-back opens every one.
    input_.resize(static_cast<size_t>(std::clamp<uint64_t>(remaining_, 1, kInputChunk)));
    return std::nullopt;
  }

  Result<platform::FileInfo> info() const override {
    platform::FileInfo info;
    // This is the size the directory declares, known before any data has been checked.
    info.size = static_cast<int64_t>(std::min<uint64_t>(declared_, INT64_MAX));
    return info;
  }

  Result<size_t> read(std::span<char> buffer) override {
    // A failure is kept and returned again by later reads. It is tested before finished_, because
    // verify() sets finished_ even when its checks then fail, and the reverse order would report a
    // clean end.
    if (failure_) return *failure_;
    if (finished_) return size_t{0};
    auto got = method_ == kMethodDeflate ? readDeflated(buffer) : readStored(buffer);
    if (!got) failure_ = got.error();
    return got;
  }

  Result<size_t> readAt(int64_t, std::span<char>) const override {
    return Error("запись архива читается только последовательно: " + name_);
  }

 private:
  // The next `size` bytes of the entry's data, decrypted.
  Status pull(char* into, size_t size) {
    // Data must be pulled strictly in sequence: the cipher's position and the running
    // authentication code both depend on every earlier byte. Decryption happens in place.
    if (auto failed = readExact(*archive_, position_, std::span<char>(into, size))) return failed;
    position_ += size;
    remaining_ -= size;
    if (decryptor_) decryptor_->decrypt(std::span<char>(into, size));
    return std::nullopt;
  }

  void account(const char* data, size_t size) {
    // The checksum runs over the unpacked plaintext. crc32_z takes a size_t length, where crc32 is
    // limited to uInt.
    crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data), size));
    produced_ += size;
  }

  // At the end of the data: what the ciphertext left unread still counts for the authentication code.
  Status verify() {
    finished_ = true;
    if (decryptor_) {
      // A Deflate stream can end before its payload does. Those bytes are pulled only to be
      // authenticated, and position_ then stands at the code, which directly follows the payload.
      // Overwriting input_ is harmless as inflating is over. Without a decryptor the leftover is
      // not read.
      while (remaining_ > 0) {
        size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, kInputChunk));
        input_.resize(std::max(input_.size(), take));
        if (auto failed = pull(input_.data(), take)) return failed;
      }
      char code[kAesAuthCodeSize];
      if (auto failed = readExact(*archive_, position_, code)) return failed;
      if (!decryptor_->authenticate(std::string_view(code, sizeof code))) {
        return Error("ошибка проверки подлинности данных: " + name_, ErrorKind::Mismatch);
      }
    }
    // For an encrypted entry this comes after authentication, so a bad code is reported before a
    // bad CRC.
    if (checkCrc_ && crc_ != expectedCrc_) return Error("ошибка контрольной суммы CRC-32: " + name_, ErrorKind::Mismatch);
    return std::nullopt;
  }

  Result<size_t> readStored(std::span<char> buffer) {
    // The limit keeps a large buffer from running into whatever follows the payload, such as the
    // authentication code.
    size_t take = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining_));
    if (take > 0) {
      if (auto failed = pull(buffer.data(), take)) return *failed;
      account(buffer.data(), take);
    }
    // The read that takes the last byte also verifies, so a mismatch replaces those bytes with an
    // error. An empty entry is verified by its first read with a non-empty buffer; an empty buffer
    // never ends the entry.
    if (remaining_ == 0 && (take > 0 || !buffer.empty())) {
      if (auto failed = verify()) return *failed;
    }
    return take;
  }

  bool refill() {
    // Input is replaced only once inflate has used it all. Exhausted data also returns true, since
    // inflate may still hold pending output; callers detect truncation themselves when no input is
    // left and nothing more comes out.
    if (stream_.avail_in > 0 || remaining_ == 0) return true;
    size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, input_.size()));
    if (auto failed = pull(input_.data(), take)) {
      // The bool result cannot carry the error, so it is stored here and callers return *failure_.
      failure_ = *failed;
      return false;
    }
    stream_.next_in = reinterpret_cast<Bytef*>(input_.data());
    stream_.avail_in = static_cast<uInt>(take);
    return true;
  }

  // The stream must end where its declared size does: one more byte of output is a lie of the header.
  Result<size_t> expectEnd() {
    for (;;) {
      if (!refill()) return *failure_;
      char probe;
      stream_.next_out = reinterpret_cast<Bytef*>(&probe);
      stream_.avail_out = 1;
      // Having produced the last byte does not mean inflate has seen the end marker, so it is run
      // on with room for a single byte, which must stay unused.
      int rc = inflate(&stream_, Z_NO_FLUSH);
      if (stream_.avail_out == 0) return damaged("распакованные данные длиннее объявленного размера", name_);
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR only says that no progress was possible with the current input; the next round
      // refills.
      if (rc != Z_OK && rc != Z_BUF_ERROR) return damaged("ошибка распаковки Deflate", name_);
      if (stream_.avail_in == 0 && remaining_ == 0) return damaged("данные записи обрываются", name_);
    }
    if (auto failed = verify()) return *failed;
    return size_t{0};
  }

  Result<size_t> readDeflated(std::span<char> buffer) {
    // An empty buffer would give inflate no room, so it returns at once without advancing the
    // stream.
    if (buffer.empty()) return size_t{0};
    if (produced_ == declared_) {
      // Some writers store an empty entry with no Deflate data at all.
      if (declared_ == 0 && remaining_ == 0 && stream_.total_in == 0) {
        if (auto failed = verify()) return *failed;
        return size_t{0};
      }
      return expectEnd();
    }
    // Output is capped at the declared size: with 1000 bytes declared and 900 produced, a
    // 4096-byte buffer is filled by at most 100. Any excess then shows up in expectEnd on the next
    // read.
    size_t room = static_cast<size_t>(std::min<uint64_t>(buffer.size(), declared_ - produced_));
    // zlib counts avail_out in a 32-bit uInt.
    room = std::min<size_t>(room, UINT32_MAX);
    // Input can be consumed without yielding output, for instance while reading a block's code
    // tables. Looping avoids returning 0 then, which a caller would take for the end.
    for (;;) {
      if (!refill()) return *failure_;
      stream_.next_out = reinterpret_cast<Bytef*>(buffer.data());
      stream_.avail_out = static_cast<uInt>(room);
      int rc = inflate(&stream_, Z_NO_FLUSH);
      size_t got = room - stream_.avail_out;
      account(buffer.data(), got);
      if (rc == Z_STREAM_END) {
        if (produced_ != declared_) return damaged("распакованные данные короче объявленного размера", name_);
        // When the end marker arrives together with the last bytes, verification happens now,
        // because the next read returns 0 through finished_.
        if (auto failed = verify()) return *failed;
        return got;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return damaged("ошибка распаковки Deflate", name_);
      if (got > 0) return got;
      if (stream_.avail_in == 0 && remaining_ == 0) return damaged("данные записи обрываются", name_);
    }
  }

  std::shared_ptr<const platform::ReadFile> archive_;
  std::string name_;
  uint16_t method_;
  uint32_t expectedCrc_;
  bool checkCrc_;
  uint64_t declared_;
  uint64_t position_;   // in the archive: the next byte of data to read
  uint64_t remaining_;  // bytes of data (ciphertext when encrypted) not yet read
  std::optional<WinZipAesDecryptor> decryptor_;

  // Zeroed fields make zlib use its default allocator and start with no input, as inflateInit2
  // expects.
  z_stream stream_{};
  bool inflating_ = false;
  std::string input_;
  uint32_t crc_ = 0;
  uint64_t produced_ = 0;
  bool finished_ = false;
  std::optional<Error> failure_;
};

}  // namespace

Result<std::shared_ptr<const ZipReader>> ZipReader::open(std::shared_ptr<const platform::ReadFile> file) {
  if (!file) return Error("ошибка чтения архива: файл не открыт");
  auto info = file->info();
  if (!info) return Error::wrap("ошибка чтения архива: %w", info.error());
  if (info->size < static_cast<int64_t>(kEndSize)) return damaged("не найдена запись конца центрального каталога");
  const uint64_t fileSize = static_cast<uint64_t>(info->size);

  // A file shorter than the search range is read whole.
  size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, kEndSearch));
  uint64_t tailStart = fileSize - tailSize;
  std::string tail(tailSize, '\0');
  if (auto failed = readExact(*file, tailStart, tail)) return *failed;
  // The last signature whose record, comment included, fits in the file.
  std::optional<EndRecord> found;
  uint64_t endOffset = 0;
  // The scan goes backwards from the last position where a fixed end record still fits, down to 0.
  // A signature whose record does not decode, such as one occurring inside a comment, is passed
  // over.
  for (size_t at = tailSize - kEndSize + 1; at-- > 0;) {
    if (get32(tail.data() + at) != kEndSignature) continue;
    if (auto end = decodeEndRecord(std::string_view(tail).substr(at))) {
      found = std::move(*end);
      endOffset = tailStart + at;
      break;
    }
  }
  if (!found) return damaged("не найдена запись конца центрального каталога");

  uint64_t count = found->entries;
  uint64_t directorySize = found->directorySize;
  uint64_t directoryOffset = found->directoryOffset;
  uint64_t directoryLimit = endOffset;  // the directory lies before the end records
  bool multiVolume = found->disk != 0 || found->directoryDisk != 0;

  // A ZIP64 locator, if there is one, sits immediately before the end record. Bytes there that do
  // not decode as one simply mean a plain archive.
  if (endOffset >= kZip64LocatorSize) {
    char bytes[kZip64LocatorSize];
    uint64_t locatorOffset = endOffset - kZip64LocatorSize;
    if (auto failed = readExact(*file, locatorOffset, bytes)) return *failed;
    if (auto locator = decodeZip64Locator(std::string_view(bytes, sizeof bytes))) {
      uint64_t recordOffset = locator->recordOffset;
      // The ZIP64 record has to lie entirely before its locator. Testing the order first keeps the
      // subtraction from wrapping.
      if (recordOffset > locatorOffset || locatorOffset - recordOffset < kZip64EndSize) {
        return damaged("запись ZIP64 конца центрального каталога вне файла");
      }
      char recordBytes[kZip64EndSize];
      if (auto failed = readExact(*file, recordOffset, recordBytes)) return *failed;
      auto record = decodeZip64EndRecord(std::string_view(recordBytes, sizeof recordBytes));
      if (!record) return record.error();
      // The ZIP64 values replace the plain record's, disk numbers included, as those narrower
      // fields may hold only placeholders.
      multiVolume = record->disk != 0 || record->directoryDisk != 0 || locator->recordDisk != 0;
      count = record->entries;
      directorySize = record->directorySize;
      directoryOffset = record->directoryOffset;
      directoryLimit = recordOffset;
    }
  }
  if (multiVolume) return Error("многотомные архивы не поддерживаются");
  // Written as a subtraction so that a huge offset plus size cannot wrap around and pass.
  if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset) {
    return damaged("центральный каталог выходит за пределы файла");
  }
  // Each record takes at least the fixed header, so this bounds the count before memory is
  // reserved for it: a 4600-byte directory with 46-byte headers can hold at most 100 entries.
  if (count > directorySize / kCentralHeaderSize) {
    return damaged("число записей не соответствует размеру центрального каталога");
  }

  std::shared_ptr<ZipReader> reader(new ZipReader(file));
  reader->fileSize_ = fileSize;
  reader->entries_.reserve(static_cast<size_t>(count));
  Cursor cursor(*file, directoryOffset, directoryOffset + directorySize);
  for (uint64_t i = 0; i < count; ++i) {
    // The fixed part tells how long the whole record is, then take() returns it complete. That
    // call may reload the window, so `fixed` must not be used after it.
    auto fixed = cursor.peek(kCentralHeaderSize);
    if (!fixed) return fixed.error();
    auto size = centralRecordSize(*fixed);
    if (!size) return size.error();
    auto bytes = cursor.take(*size);
    if (!bytes) return bytes.error();
    auto record = decodeCentralRecord(*bytes);
    if (!record) return record.error();
    reader->entries_.push_back(entryOf(std::move(*record)));
  }
  if (auto failed = checkLayout(*file, fileSize, reader->entries_, directoryOffset, directoryOffset + directorySize)) {
    return *failed;
  }
  return std::shared_ptr<const ZipReader>(std::move(reader));
}

Result<std::unique_ptr<platform::ReadFile>> ZipReader::openEntry(size_t index, std::string_view password) const {
  return openEntry(index, password, nullptr);
}

Result<std::unique_ptr<platform::ReadFile>> ZipReader::openEntry(size_t index, std::string_view password,
                                                                 const AesEntryKeys* keys) const {
  if (index >= entries_.size()) return Error("в архиве нет записи с номером " + std::to_string(index));
  const ZipEntry& entry = entries_[index];
  bool aes = entry.aesVersion != 0;
  // Traditional ZIP encryption is refused here too: such an entry is flagged as encrypted but has
  // no AES version.
  if ((entry.flags & kFlagStrongEncryption) || (entry.encrypted() && !aes)) {
    return Error("шифрование записи не поддерживается (поддерживается только WinZip AES): " + entry.name);
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return Error("метод сжатия " + std::to_string(entry.method) + " не поддерживается: " + entry.name);
  }
  // A salt size of 0 stands for an unknown strength, and the sizes computed further down depend on
  // it.
  if (aes && aesSaltSize(entry.aesStrength) == 0) {
    return Error("длина ключа AES не поддерживается: " + entry.name);
  }

  if (entry.localHeaderOffset > fileSize_ || fileSize_ - entry.localHeaderOffset < kLocalHeaderSize) {
    return damaged("локальный заголовок вне файла", entry.name);
  }
  // The header with the name the central directory gives: a record that names one entry and points at
  // another is refused.
  std::string local(static_cast<size_t>(std::min<uint64_t>(kLocalHeaderSize + entry.name.size(),
                                                           fileSize_ - entry.localHeaderOffset)),
                    '\0');
  if (auto failed = readExact(*file_, entry.localHeaderOffset, local)) return *failed;
  auto header = decodeLocalHeader(local, entry.name);
  if (!header) return header.error();
  // The name length is compared as well, since the buffer holds only as many bytes as the central
  // name: a local "a.txt.bak" would otherwise match a central "a.txt".
  if (header->nameSize != entry.name.size() || local.size() != kLocalHeaderSize + entry.name.size() ||
      std::string_view(local).substr(kLocalHeaderSize) != entry.name) {
    return damaged("имя в локальном заголовке не совпадает с центральным каталогом", entry.name);
  }
  uint64_t dataStart = entry.localHeaderOffset + header->size();
  if (dataStart > fileSize_ || entry.compressedSize > fileSize_ - dataStart) {
    return damaged("данные записи выходят за пределы файла", entry.name);
  }

  uint64_t payload = entry.compressedSize;
  std::optional<WinZipAesDecryptor> decryptor;
  if (aes) {
    size_t saltSize = aesSaltSize(entry.aesStrength);
    // This must precede the subtraction below, which would wrap for a shorter entry.
    if (payload < aesOverhead(entry.aesStrength)) return damaged("зашифрованные данные слишком коротки", entry.name);
    std::string header(saltSize + kAesVerifierSize, '\0');
    if (auto failed = readExact(*file_, dataStart, header)) return *failed;
    // Ready keys are used only if their strength matches the entry's; otherwise they are ignored
    // and the keys come from the password.
    auto made = keys && keys->strength() == entry.aesStrength ? WinZipAesDecryptor::create(*keys, header)
                                                               : WinZipAesDecryptor::create(password, entry.aesStrength, header);
    if (!made) {
      // A wrong password keeps its kind through the wrap, so callers can still recognise it, and
      // gains the entry's name.
      if (made.error().kind() == ErrorKind::WrongPassword) {
        return Error::wrap("%w: %s", {entry.name}, made.error());
      }
      return made.error();
    }
    decryptor = std::move(*made);
    dataStart += header.size();
    // The overhead covers salt, verifier and code. With AES-256 these are 16, 2 and 10 bytes: a
    // compressed size of 128 leaves a payload of 100, starting 18 bytes in and followed by the
    // code.
    payload -= aesOverhead(entry.aesStrength);
  }
  // readStored never compares its output with the declared size, so the match is settled here; a
  // deflated entry's length is checked while reading.
  if (entry.method == kMethodStored && payload != entry.uncompressedSize) {
    return damaged("размеры несжатой записи не совпадают", entry.name);
  }

  // The stream shares ownership of the file and copies what it needs from the entry, so it can
  // outlive this reader.
  auto stream = std::make_unique<EntryStream>(file_, entry, dataStart, payload, std::move(decryptor));
  if (auto failed = stream->start()) return *failed;
  return std::unique_ptr<platform::ReadFile>(std::move(stream));
}

}  // namespace ferrywise::backup::zip
