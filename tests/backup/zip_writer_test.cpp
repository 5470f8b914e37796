#include "backup/zip_writer.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/zip_fixtures.h"
#include "backup/zip_format.h"
#include "backup/zip_reader.h"

namespace ferrywise::backup::zip {
namespace {

using testing::crcOf;
using testing::MemoryFile;
using testing::MemoryOutput;
using testing::openArchive;
using testing::randomBytes;
using testing::rawCentral;
using testing::rawEnd;
using testing::readEntry;
using testing::textBytes;

constexpr size_t kMiB = 1 << 20;
constexpr uint32_t kRegularFile = 0100000;

// 2021-03-04 05:06:07.9 UTC
constexpr int64_t kSampleTimeNs = 1'614'834'367'900'000'000;

std::unique_ptr<platform::ReadFile> source(std::string data, std::optional<int64_t> reportedSize = std::nullopt) {
  return std::make_unique<MemoryFile>(std::move(data), reportedSize);
}

// The time zone is set far from UTC for the duration, so that local time in place of UTC shows.
class FarTimeZone {
 public:
  FarTimeZone() {
    if (const char* tz = getenv("TZ")) saved_ = tz;
    setenv("TZ", "XYZ-5", 1);
    tzset();
  }
  ~FarTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(ZipDosTime, UtcInTwoSecondStepsClampedToTheFormsYears) {
  FarTimeZone zone;
  auto dosTime = [](int hour, int minute, int second) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  };
  auto dosDate = [](int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  };
  struct Case {
    const char* what;
    int64_t ns;
    uint16_t time;
    uint16_t date;
  };
  constexpr int64_t kSecond = 1'000'000'000;
  const Case cases[] = {
      {"odd second, fraction", kSampleTimeNs, dosTime(5, 6, 6), dosDate(2021, 3, 4)},
      {"first moment of 1980", 315'532'800 * kSecond, dosTime(0, 0, 0), dosDate(1980, 1, 1)},
      {"leap day, last second", 951'868'799 * kSecond, dosTime(23, 59, 58), dosDate(2000, 2, 29)},
      {"1970 clamps up", 0, dosTime(0, 0, 0), dosDate(1980, 1, 1)},
      {"before 1970 clamps up", -kSecond / 2, dosTime(0, 0, 0), dosDate(1980, 1, 1)},
      {"last second of 2107", 4'354'819'199 * kSecond, dosTime(23, 59, 58), dosDate(2107, 12, 31)},
      {"2200 clamps down", 7'258'118'400 * kSecond, dosTime(23, 59, 58), dosDate(2107, 12, 31)},
  };
  for (const Case& c : cases) {
    DosDateTime dos = toDosDateTime(c.ns);
    EXPECT_EQ(dos.time, c.time) << c.what;
    EXPECT_EQ(dos.date, c.date) << c.what;
  }
}

// Every kind of entry, its header values read from the bytes and its data read back.
TEST(ZipWriterLayout, HeaderValuesOfEachKindOfEntry) {
  FarTimeZone zone;
  struct Case {
    EntryOptions options;
    std::string data;
    bool fromMemory;
    uint16_t flags;
    uint16_t method;
    std::string extra;
  };
  const std::string aes = testing::aesExtra(2, 3, kMethodDeflate);
  ASSERT_EQ(aes, std::string("\x01\x99\x07\x00\x02\x00" "AE\x03\x08\x00", 11));
  const uint32_t readWrite = ((kRegularFile | 0666) << 16);
  const uint32_t readOnly = ((kRegularFile | 0444) << 16) | 0x01;
  const std::vector<Case> cases = {
      {{"manifest.json", false, 0, 0x0014, 0, "", ""}, R"({"sourceOS": "Ferrywise Backup"})", true, 0x0008, 8, ""},
      {{"Документы/отчёт.txt", true, kSampleTimeNs, 0x0314, readWrite, "", ""}, textBytes(70'000), false, 0x0808, 8, ""},
      {{"empty.txt", true, kSampleTimeNs, 0x0314, readWrite, "", ""}, "", false, 0x0008, 8, ""},
      {{"secret/ключи.bin", true, kSampleTimeNs, 0x0314, readOnly, "пароль", ""}, randomBytes(5000), false, 0x0809, 99, aes},
      {{"secret/empty", true, kSampleTimeNs, 0x0314, readWrite, "пароль", ""}, "", false, 0x0009, 99, aes},
  };

  auto shared = std::make_shared<MemoryOutput::Shared>();
  {
    ZipWriter writer(std::make_unique<MemoryOutput>(shared), 2);
    for (const Case& c : cases) {
      Status added = c.fromMemory ? writer.addBytes(c.options, c.data) : writer.addFile(c.options, source(c.data));
      ASSERT_FALSE(added) << added->message();
    }
    ASSERT_FALSE(writer.finish());
  }
  const std::string archive = shared->snapshot();
  EXPECT_TRUE(shared->closed);

  const DosDateTime sampleTime{static_cast<uint16_t>((5 << 11) | (6 << 5) | 3),
                               static_cast<uint16_t>((41 << 9) | (3 << 5) | 4)};
  std::vector<testing::RawCentral> central = rawCentral(archive);
  ASSERT_EQ(central.size(), cases.size());
  size_t at = 0;  // entries follow one another from the start, each with its descriptor
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const testing::RawCentral& record = central[i];
    SCOPED_TRACE(c.options.name);
    uint16_t time = c.options.timestamped ? sampleTime.time : 0;
    uint16_t date = c.options.timestamped ? sampleTime.date : 0;
    bool encrypted = !c.options.password.empty();

    ASSERT_LE(at + kLocalHeaderSize, archive.size());
    const char* local = archive.data() + at;
    EXPECT_EQ(get32(local), kLocalHeaderSignature);
    EXPECT_EQ(get16(local + 4), 20);
    EXPECT_EQ(get16(local + 6), c.flags);
    EXPECT_EQ(get16(local + 8), c.method);
    EXPECT_EQ(get16(local + 10), time);
    EXPECT_EQ(get16(local + 12), date);
    EXPECT_EQ(get32(local + 14), 0u);
    EXPECT_EQ(get32(local + 18), 0u);
    EXPECT_EQ(get32(local + 22), 0u);
    uint16_t nameSize = get16(local + 26);
    uint16_t extraSize = get16(local + 28);
    EXPECT_EQ(std::string(local + kLocalHeaderSize, nameSize), c.options.name);
    EXPECT_EQ(std::string(local + kLocalHeaderSize + nameSize, extraSize), c.extra);

    EXPECT_EQ(record.offset, at);
    EXPECT_EQ(record.name, c.options.name);
    EXPECT_EQ(record.versionMadeBy, c.options.versionMadeBy);
    EXPECT_EQ(record.versionNeeded, 20);
    EXPECT_EQ(record.flags, c.flags);
    EXPECT_EQ(record.method, c.method);
    EXPECT_EQ(record.time, time);
    EXPECT_EQ(record.date, date);
    EXPECT_EQ(record.crc, encrypted ? 0u : crcOf(c.data));
    EXPECT_EQ(record.uncompressed, c.data.size());
    EXPECT_EQ(record.external, c.options.externalAttributes);
    EXPECT_EQ(record.extra, c.extra);
    EXPECT_EQ(record.commentSize, 0);
    if (encrypted) {
      // salt, verification value, at least the 2 bytes of an empty Deflate stream, authentication code
      EXPECT_GE(record.compressed, 16u + 2 + 2 + 10);
      EXPECT_GE(record.compressed, c.data.size() + 16 + 2 + 10) << "random data does not shrink";
    }

    size_t descriptor = at + kLocalHeaderSize + nameSize + extraSize + record.compressed;
    ASSERT_LE(descriptor + 16, archive.size());
    const char* d = archive.data() + descriptor;
    EXPECT_EQ(get32(d), kDataDescriptorSignature);
    EXPECT_EQ(get32(d + 4), record.crc);
    EXPECT_EQ(get32(d + 8), record.compressed);
    EXPECT_EQ(get32(d + 12), record.uncompressed);
    at = descriptor + 16;
  }

  testing::RawEnd end = rawEnd(archive);
  EXPECT_EQ(end.directoryOffset, at) << "the directory follows the last descriptor";
  EXPECT_EQ(end.directoryOffset + end.directorySize, end.at);
  EXPECT_EQ(end.count, cases.size());
  EXPECT_EQ(end.commentSize, 0);
  EXPECT_FALSE(end.zip64);

  auto reader = openArchive(archive);
  ASSERT_TRUE(reader);
  for (size_t i = 0; i < cases.size(); ++i) {
    auto data = readEntry(*reader, i, cases[i].options.password);
    ASSERT_TRUE(data.ok()) << cases[i].options.name << ": " << data.error().message();
    EXPECT_EQ(*data, cases[i].data) << cases[i].options.name;
    EXPECT_EQ(reader->entries()[i].aesVersion, cases[i].options.password.empty() ? 0 : 2);
  }
}

// Sizes on both sides of the 1 MiB blocks the writer compresses separately, a source that reports no size,
// plain and encrypted, with one worker and with several: everything reads back in the order added.
TEST(ZipWriterRoundTrip, SizesAroundBlockBoundaries) {
  struct Item {
    std::string name;
    std::string data;
    std::optional<int64_t> reportedSize;
  };
  const std::vector<Item> items = {
      {"one", "x", std::nullopt},
      {"block-less-one", textBytes(kMiB - 1, 1), std::nullopt},
      {"block", textBytes(kMiB, 2), std::nullopt},
      {"block-plus-one", textBytes(kMiB + 1, 3), std::nullopt},
      {"two-blocks", randomBytes(2 * kMiB, 4), std::nullopt},
      {"random-3.5", randomBytes(3 * kMiB + kMiB / 2, 5), std::nullopt},
      {"size-unknown", textBytes(kMiB + 5, 8), -1},
      {"empty", "", std::nullopt},
  };
  for (int workers : {1, 3}) {
    for (std::string password : {"", "пароль"}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", password '" + password + "'");
      auto shared = std::make_shared<MemoryOutput::Shared>();
      {
        ZipWriter writer(std::make_unique<MemoryOutput>(shared), workers);
        for (size_t i = 0; i < items.size(); ++i) {
          EntryOptions options;
          options.name = items[i].name;
          options.password = password;
          // One entry from memory in the middle, where the pipeline is full.
          Status added = i == 4 ? writer.addBytes(options, items[i].data)
                                : writer.addFile(options, source(items[i].data, items[i].reportedSize));
          ASSERT_FALSE(added) << added->message();
        }
        ASSERT_FALSE(writer.finish());
      }
      auto reader = openArchive(shared->snapshot());
      ASSERT_TRUE(reader);
      ASSERT_EQ(reader->entries().size(), items.size());
      for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(reader->entries()[i].name, items[i].name);
        auto data = readEntry(*reader, i, password);
        ASSERT_TRUE(data.ok()) << items[i].name << ": " << data.error().message();
        EXPECT_TRUE(*data == items[i].data) << items[i].name << ": " << data->size() << " bytes read back";
      }
    }
  }
}

// Random bytes, a function of their position, so that a test can check a large entry without holding it.
uint8_t generatedByte(uint64_t seed, uint64_t position) {
  uint64_t x = (seed << 40) ^ (position >> 3);
  x += 0x9e3779b97f4a7c15;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
  x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
  x ^= x >> 31;
  return static_cast<uint8_t>(x >> (8 * (position & 7)));
}

// A source of generated random bytes that counts what it gave and how many like it are open.
class CountingSource final : public platform::ReadFile {
 public:
  struct Counters {
    std::atomic<int64_t> bytesRead{0};
    std::atomic<int> open{0};
    std::atomic<int> mostOpen{0};
  };
  // `cancel`, when given, is raised once `cancelAt` bytes have been given.
  CountingSource(std::shared_ptr<Counters> counters, size_t size, uint64_t seed,
                 std::atomic<bool>* cancel = nullptr, size_t cancelAt = 0)
      : counters_(std::move(counters)), size_(size), seed_(seed), cancel_(cancel), cancelAt_(cancelAt) {
    int now = ++counters_->open;
    int most = counters_->mostOpen.load();
    while (now > most && !counters_->mostOpen.compare_exchange_weak(most, now)) {
    }
  }
  ~CountingSource() override { --counters_->open; }

  Result<platform::FileInfo> info() const override {
    platform::FileInfo info;
    info.size = static_cast<int64_t>(size_);
    return info;
  }
  Result<size_t> read(std::span<char> buffer) override {
    size_t take = std::min(buffer.size(), size_ - position_);
    for (size_t i = 0; i < take; ++i) buffer[i] = static_cast<char>(generatedByte(seed_, position_ + i));
    position_ += take;
    counters_->bytesRead += static_cast<int64_t>(take);
    if (cancel_ && position_ >= cancelAt_) *cancel_ = true;
    return take;
  }
  Result<size_t> readAt(int64_t, std::span<char>) const override { return Error("не поддерживается"); }

 private:
  std::shared_ptr<Counters> counters_;
  size_t size_;
  uint64_t seed_;
  std::atomic<bool>* cancel_;
  size_t cancelAt_;
  size_t position_ = 0;
};

// Whether the entry holds `size` generated bytes of `seed`, read to its end (so its CRC is checked).
::testing::AssertionResult holdsGenerated(const ZipReader& reader, size_t index, size_t size, uint64_t seed) {
  auto stream = reader.openEntry(index, "");
  if (!stream) return ::testing::AssertionFailure() << stream.error().message();
  std::string buffer(1 << 16, '\0');
  uint64_t at = 0;
  for (;;) {
    auto got = (*stream)->read(buffer);
    if (!got) return ::testing::AssertionFailure() << got.error().message();
    if (*got == 0) break;
    for (size_t i = 0; i < *got; ++i) {
      if (static_cast<uint8_t>(buffer[i]) != generatedByte(seed, at + i)) {
        return ::testing::AssertionFailure() << "differs at " << at + i;
      }
    }
    at += *got;
  }
  if (at != size) return ::testing::AssertionFailure() << at << " bytes instead of " << size;
  return ::testing::AssertionSuccess();
}

// An output whose writes wait until the test lets them through.
class GatedOutput final : public platform::WriteFile {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void release() {
      std::lock_guard lock(mutex);
      open = true;
      opened.notify_all();
    }
  };
  GatedOutput(std::shared_ptr<Gate> gate, std::shared_ptr<MemoryOutput::Shared> shared)
      : gate_(std::move(gate)), inner_(std::move(shared)) {}
  Status write(std::string_view data) override {
    std::unique_lock lock(gate_->mutex);
    gate_->opened.wait(lock, [&] { return gate_->open; });
    lock.unlock();
    return inner_.write(data);
  }
  platform::ChunkCopy copyFrom(platform::ReadFile& source, std::span<char> buffer) override {
    return platform::copyThroughBuffer(source, *this, buffer);
  }
  Status flush() override { return std::nullopt; }
  Status close() override { return inner_.close(); }

 private:
  std::shared_ptr<Gate> gate_;
  MemoryOutput inner_;
};

// While the output does not move, the writer reads ahead a bounded amount of a large file and keeps a
// bounded number of sources open; once it moves, everything arrives.
TEST(ZipWriterPipeline, OutputStallBoundsMemoryAndOpenSources) {
  constexpr size_t kLarge = 128 * kMiB;  // random: what is read ahead is held, compressed or not
  constexpr int kSmall = 300;
  auto counters = std::make_shared<CountingSource::Counters>();
  auto gate = std::make_shared<GatedOutput::Gate>();
  auto shared = std::make_shared<MemoryOutput::Shared>();
  ZipWriter writer(std::make_unique<GatedOutput>(gate, shared), 2);

  std::thread caller([&] {
    EntryOptions options;
    options.name = "large.bin";
    ASSERT_FALSE(writer.addFile(options, std::make_unique<CountingSource>(counters, kLarge, 1)));
    for (int i = 0; i < kSmall; ++i) {
      options.name = "small/" + std::to_string(i);
      ASSERT_FALSE(writer.addFile(options, std::make_unique<CountingSource>(counters, 1000, i + 2)));
    }
  });

  // Reading stops once the buffers are full: wait until it has been still for a while.
  int64_t seen = -1;
  for (int quiet = 0, rounds = 0; quiet < 6 && rounds < 400; ++rounds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int64_t now = counters->bytesRead.load();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  EXPECT_LE(counters->bytesRead.load(), static_cast<int64_t>(80 * kMiB)) << "read ahead of a stalled output";
  EXPECT_LE(counters->mostOpen.load(), 100) << "sources open at once";
  EXPECT_TRUE(shared->snapshot().empty());

  gate->release();
  caller.join();
  ASSERT_FALSE(writer.finish());
  EXPECT_EQ(counters->open.load(), 0);

  auto reader = openArchive(shared->snapshot());
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), size_t{1 + kSmall});
  EXPECT_TRUE(holdsGenerated(*reader, 0, kLarge, 1));
  EXPECT_EQ(reader->entries()[kSmall].name, "small/" + std::to_string(kSmall - 1));
  EXPECT_TRUE(holdsGenerated(*reader, kSmall, 1000, kSmall + 1));
}

// Reports `reported` bytes and gives the first `good` bytes of `data`, then a read error or, with `ends`, the
// end of the file. Before that it can wait until the output holds `waitFor` bytes, which makes it come
// after its entry has begun.
class ChangingSource final : public platform::ReadFile {
 public:
  ChangingSource(std::string data, int64_t reported, size_t good, bool ends,
                 std::shared_ptr<MemoryOutput::Shared> output = nullptr, size_t waitFor = 0)
      : data_(std::move(data)), reported_(reported), good_(good), ends_(ends), output_(std::move(output)),
        waitFor_(waitFor) {}
  Result<platform::FileInfo> info() const override {
    platform::FileInfo info;
    info.size = reported_;
    return info;
  }
  Result<size_t> read(std::span<char> buffer) override {
    if (position_ >= good_) {
      if (output_) {
        EXPECT_TRUE(output_->waitFor(waitFor_)) << "the entry was never begun";
      }
      if (ends_) return size_t{0};
      return Error("ошибка ввода-вывода", ErrorKind::Other, 5);
    }
    size_t take = std::min(buffer.size(), good_ - position_);
    std::copy_n(data_.data() + position_, take, buffer.data());
    position_ += take;
    return take;
  }
  Result<size_t> readAt(int64_t, std::span<char>) const override { return Error("не поддерживается"); }

 private:
  std::string data_;
  int64_t reported_;
  size_t good_;
  bool ends_;
  size_t position_ = 0;
  std::shared_ptr<MemoryOutput::Shared> output_;
  size_t waitFor_;
};

// Fails every start of a thread after the first `given`.
ThreadStarter threadsGiven(int given) {
  auto left = std::make_shared<int>(given);
  return [left](std::function<void()> body) {
    if (*left <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    --*left;
    return std::thread(std::move(body));
  };
}

// The two ways the writer works: worker threads, and the caller's thread alone when it gets none.
struct WriterMode {
  const char* what;
  WriterSettings settings;
};
std::vector<WriterMode> writerModes(std::function<bool()> cancelled = nullptr) {
  return {{"two workers", {2, cancelled, nullptr, nullptr}}, {"no threads", {2, cancelled, threadsGiven(0), nullptr}}};
}

// A source that fails, or ends before the size it reported, leaves its entry out of the central directory
// whether the entry had begun or not, and is named in skipped(); one that grows is cut at the size it
// reported. The entries around it are untouched either way.
TEST(ZipWriterSourceErrors, FailedOrShrunkEntryLeftOutGrownOneCut) {
  const std::string large = randomBytes(4 * kMiB, 11);
  const std::string readError = "ошибка чтения из файла C:\\src\\changing: ошибка ввода-вывода";
  const std::string changed = "файл изменился во время чтения: C:\\src\\changing";
  struct Case {
    const char* what;
    int64_t reported;
    size_t good;                // bytes of `large` the source gives
    bool ends;                  // then the end of the file; otherwise a read error
    bool begun;                 // that waits until the entry's first block is out
    std::optional<size_t> kept;  // bytes the entry holds; none: left out
    std::string reason;
  };
  const int64_t mib = static_cast<int64_t>(kMiB);
  const Case cases[] = {
      {"fails at once", 1000, 0, false, false, std::nullopt, readError},
      {"fails within its only block", 1000, 100, false, false, std::nullopt, readError},
      {"fails in a later block, entry begun", 3 * mib, kMiB + kMiB / 2, false, true, std::nullopt, readError},
      {"shrinks before its entry begins", 5 * mib, 100, true, false, std::nullopt, changed},
      {"shrinks after its entry began", 3 * mib, kMiB + kMiB / 2, true, true, std::nullopt, changed},
      {"grows while read", 2 * mib + mib / 2, 4 * kMiB, true, false, 2 * kMiB + kMiB / 2, ""},
      {"grows from empty", 0, 4 * kMiB, true, false, 0, ""},
  };
  for (const WriterMode& mode : writerModes()) {
    for (const Case& c : cases) {
      for (std::string password : {"", "pw"}) {
        SCOPED_TRACE(std::string(mode.what) + ", " + c.what + ", password '" + password + "'");
        auto shared = std::make_shared<MemoryOutput::Shared>();
        const std::string before = textBytes(5000, 1);
        const std::string after = textBytes(7000, 2);
        std::vector<SkippedItem> skipped;
        {
          ZipWriter writer(std::make_unique<MemoryOutput>(shared), mode.settings);
          EntryOptions options;
          options.password = password;
          options.name = "before";
          ASSERT_FALSE(writer.addFile(options, source(before)));
          options.name = "changing";
          options.sourceName = "C:\\src\\changing";
          ASSERT_FALSE(writer.addFile(options, std::make_unique<ChangingSource>(large, c.reported, c.good, c.ends,
                                                                                 c.begun ? shared : nullptr, kMiB)));
          options.name = "after";
          options.sourceName.clear();
          ASSERT_FALSE(writer.addFile(options, source(after)));
          ASSERT_FALSE(writer.finish());
          skipped = writer.skipped();
        }
        auto reader = openArchive(shared->snapshot());
        ASSERT_TRUE(reader);
        std::vector<std::string> names;
        for (const auto& entry : reader->entries()) names.push_back(entry.name);
        if (c.kept) {
          ASSERT_EQ(names, (std::vector<std::string>{"before", "changing", "after"}));
          auto kept = readEntry(*reader, 1, password);
          ASSERT_TRUE(kept.ok()) << kept.error().message();
          EXPECT_EQ(kept->size(), *c.kept);
          EXPECT_TRUE(*kept == large.substr(0, *c.kept));
          EXPECT_TRUE(skipped.empty());
        } else {
          EXPECT_EQ(names, (std::vector<std::string>{"before", "after"}));
          ASSERT_EQ(skipped.size(), 1u);
          EXPECT_EQ(skipped[0].name, "changing");
          EXPECT_EQ(skipped[0].reason.message(), c.reason);
        }
        for (size_t i = 0; i < reader->entries().size(); ++i) {
          auto data = readEntry(*reader, i, password);
          ASSERT_TRUE(data.ok()) << reader->entries()[i].name << ": " << data.error().message();
        }
        auto last = readEntry(*reader, reader->entries().size() - 1, password);
        EXPECT_TRUE(last.ok() && *last == after);
      }
    }
  }
}

// A cancel between the blocks of an entry: that entry is left out, sources are read no further than the
// blocks already under way, the entries completed before it make a readable archive, and finish() reports
// the cancel. A cancel that comes once everything is written still counts.
TEST(ZipWriterCancel, InsideAnEntryStopsReadingAndKeepsTheCompleteEntries) {
  struct Case {
    const char* what;
    bool large;     // a 64 MiB entry that raises the cancel once 3 MiB of it are read
    int followers;  // 4 MiB entries added after it
  };
  const Case cases[] = {
      {"inside the last entry", true, 0},
      {"with entries in flight behind", true, 40},
      {"after everything is written", false, 0},
  };
  for (const Case& c : cases) {
    std::atomic<bool> cancel{false};
    for (const WriterMode& mode : writerModes([&cancel] { return cancel.load(); })) {
      SCOPED_TRACE(std::string(mode.what) + ", " + c.what);
      cancel = false;
      auto largeRead = std::make_shared<CountingSource::Counters>();
      auto followersRead = std::make_shared<CountingSource::Counters>();
      auto shared = std::make_shared<MemoryOutput::Shared>();
      ZipWriter writer(std::make_unique<MemoryOutput>(shared), mode.settings);
      EntryOptions options;
      options.name = "first";
      ASSERT_FALSE(writer.addBytes(options, "one"));
      options.name = "second";
      options.password = "pw";
      ASSERT_FALSE(writer.addBytes(options, textBytes(3000, 3)));
      if (c.large) {
        options.name = "large";
        Status added = writer.addFile(options, std::make_unique<CountingSource>(largeRead, 64 * kMiB, 1, &cancel,
                                                                                3 * kMiB));
        if (added) {
          EXPECT_EQ(added->kind(), ErrorKind::Cancelled);
        }
      } else {
        cancel = true;
      }
      for (int i = 0; i < c.followers; ++i) {
        options.name = "follower/" + std::to_string(i);
        Status added = writer.addFile(options, std::make_unique<CountingSource>(followersRead, 4 * kMiB, i + 2));
        if (added) {
          EXPECT_EQ(added->kind(), ErrorKind::Cancelled);
        }
      }
      Status finished = writer.finish();
      ASSERT_TRUE(finished.has_value());
      EXPECT_EQ(finished->kind(), ErrorKind::Cancelled);
      EXPECT_EQ(finished->message(), "отменено пользователем");
      // The large entry's block under way when the cancel came, and one more a worker may have begun.
      EXPECT_LE(largeRead->bytesRead.load(), static_cast<int64_t>(5 * kMiB));
      // What the read-ahead had taken of the followers before the cancel, bounded by its memory budget.
      EXPECT_LE(followersRead->bytesRead.load(), static_cast<int64_t>(64 * kMiB));
      EXPECT_EQ(largeRead->open.load() + followersRead->open.load(), 0) << "sources left open";
      EXPECT_TRUE(shared->closed);

      auto reader = openArchive(shared->snapshot());
      ASSERT_TRUE(reader);
      std::vector<std::string> names;
      for (const auto& entry : reader->entries()) names.push_back(entry.name);
      EXPECT_EQ(names, (std::vector<std::string>{"first", "second"}));
      EXPECT_EQ(*readEntry(*reader, 0, ""), "one");
      EXPECT_EQ(*readEntry(*reader, 1, "pw"), textBytes(3000, 3));
    }
  }
}

// A system that gives fewer threads than asked for: the archive is still made, by fewer workers or by the
// calling thread alone, and nothing waits for a thread that never started.
TEST(ZipWriterThreads, RefusedThreadsLeaveFewerWorkersOrNone) {
  struct Case {
    const char* what;
    int given;  // threads started before the system refuses; the writer's own is asked for first
  };
  const Case cases[] = {{"none", 0}, {"the writer's alone", 1}, {"the writer's and one worker of three", 2}};
  const std::string big = randomBytes(2 * kMiB + 5, 21);
  const std::string text = textBytes(3 * kMiB, 22);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shared = std::make_shared<MemoryOutput::Shared>();
    std::vector<SkippedItem> skipped;
    {
      ZipWriter writer(std::make_unique<MemoryOutput>(shared), WriterSettings{3, nullptr, threadsGiven(c.given)});
      EntryOptions options;
      options.name = "manifest.json";
      ASSERT_FALSE(writer.addBytes(options, "{}"));
      options.name = "big";
      ASSERT_FALSE(writer.addFile(options, source(big)));
      options.name = "failing";
      ASSERT_FALSE(writer.addFile(options, std::make_unique<ChangingSource>(text, 3 * kMiB, kMiB, false)));
      options.name = "text";
      options.password = "pw";
      ASSERT_FALSE(writer.addFile(options, source(text)));
      for (int i = 0; i < 20; ++i) {
        options.name = "small/" + std::to_string(i);
        ASSERT_FALSE(writer.addFile(options, source(textBytes(100 + i, i))));
      }
      ASSERT_FALSE(writer.finish());
      skipped = writer.skipped();
    }
    auto reader = openArchive(shared->snapshot());
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->entries().size(), 23u);
    EXPECT_TRUE(*readEntry(*reader, 1, "") == big);
    EXPECT_EQ(reader->entries()[2].name, "text");
    EXPECT_TRUE(*readEntry(*reader, 2, "pw") == text);
    EXPECT_EQ(*readEntry(*reader, 22, "pw"), textBytes(119, 19));
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].name, "failing");
  }
}

// An output that fails ends the archive: the calls after it return the error, finish() returns the first
// one, and no thread is left waiting.
TEST(ZipWriterOutputErrors, FirstWriteErrorComesBackAndNothingHangs) {
  struct Case {
    const char* what;
    size_t room;
    bool manifestFails;
  };
  for (Case c : {Case{"the first write", 0, true}, Case{"after the manifest", 2000, false}}) {
    SCOPED_TRACE(c.what);
    auto shared = std::make_shared<MemoryOutput::Shared>();
    shared->room = c.room;
    ZipWriter writer(std::make_unique<MemoryOutput>(shared), 2);
    EntryOptions options;
    options.name = "manifest.json";
    Status manifest = writer.addBytes(options, "{}");
    EXPECT_EQ(manifest.has_value(), c.manifestFails);
    Status failed;
    for (int i = 0; i < 200 && !failed; ++i) {
      options.name = "file" + std::to_string(i);
      options.password = i % 2 ? "pw" : "";
      failed = writer.addFile(options, source(randomBytes(100'000, i)));
    }
    Status finished = writer.finish();
    ASSERT_TRUE(finished.has_value());
    EXPECT_EQ(finished->kind(), ErrorKind::NoSpace);
    EXPECT_NE(finished->message().find("недостаточно места на диске"), std::string::npos) << finished->message();
    ASSERT_TRUE(failed.has_value()) << "some addFile after the failure reports it";
    EXPECT_EQ(failed->message(), finished->message());
    EXPECT_TRUE(shared->closed);
  }
}

TEST(ZipWriterLifecycle, DestructorFinishesTheArchive) {
  auto shared = std::make_shared<MemoryOutput::Shared>();
  {
    ZipWriter writer(std::make_unique<MemoryOutput>(shared), 2);
    EntryOptions options;
    options.name = "a.txt";
    ASSERT_FALSE(writer.addFile(options, source("alpha")));
  }
  auto reader = openArchive(shared->snapshot());
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), 1u);
  EXPECT_EQ(*readEntry(*reader, 0, ""), "alpha");
}

TEST(ZipWriterLifecycle, EmptyArchiveIsJustTheEndRecord) {
  auto shared = std::make_shared<MemoryOutput::Shared>();
  ASSERT_FALSE(ZipWriter(std::make_unique<MemoryOutput>(shared), 1).finish());
  std::string archive = shared->snapshot();
  EXPECT_EQ(archive.size(), kEndSize);
  auto reader = openArchive(archive);
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->entries().empty());
}

}  // namespace
}  // namespace ferrywise::backup::zip
