/*
 * Parses a sender's manifest as a stream of JSON events and fills a ManifestResp row by row. The
 * text comes through a streambuf, from memory or inflated in chunks, and the parser drives one
 * event handler that tracks its place as a small state plus a depth count. A nested value is read
 * into fields, skipped, or written out again as JSON text. The handler asks the same streambuf how
 * much text has gone by, to weigh the rows' memory against it after each row. A handler error
 * stops the parsing, and an error of the streambuf takes precedence over it.
 */
#include "nettransfer/manifest_reader.h"

#include <istream>
#include <limits>
#include <memory>
#include <streambuf>
#include <tuple>
#include <vector>

#include "nettransfer/gzip.h"

namespace ferrywise::nettransfer {
namespace {

// As deep as any record may nest: the embedded scan's trees stop twelve levels down.
constexpr size_t kMaxDepth = 64;
// Rows may take 7/4 of the text read so far in memory, plus a fixed allowance, before the manifest is
// refused: a sender's rows always carry their six keys and real paths, which keeps them below 1.5 times their
// text. With the list grown by a quarter, the reader's peak stays below 4 times the text.
constexpr size_t kRowBudgetQuarters = 7;
constexpr size_t kRowBudgetFloor = size_t{1} << 20;
// Also the largest step by which inflated text can pass maxText before underflow notices.
constexpr size_t kChunk = 64 << 10;

// The shift turns bytes into whole MiB, rounding down: the default limit of 512 << 20 prints as
// 512.
Error tooLarge(const ManifestLimits& limits) {
  return Error(formatText("манифест отправителя больше %d МиБ", {std::to_string(limits.maxText >> 20)}));
}

// The text handed to the parser, from memory or inflated a piece at a time; counts what it handed out.
class Source : public std::streambuf {
 public:
  virtual size_t consumed() const = 0;
  const Status& error() const { return error_; }

 protected:
  // To the parser a failed source looks like an early end of text, so the real cause is kept here
  // for readFrom.
  Status error_;
};

class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) {
    char* begin = const_cast<char*>(text.data());  // only ever read
    setg(begin, begin, begin + text.size());
  }
  // The whole text is the get area from the start, so the distance the read pointer has moved is
  // the count.
  size_t consumed() const override { return static_cast<size_t>(gptr() - eback()); }
};

// Keeps a view of the compressed data and a reference to the limits, so both must outlive it.
class GzipSource final : public Source {
 public:
  GzipSource(std::string_view data, const ManifestLimits& limits) : reader_(data), limits_(limits), buffer_(kChunk) {}
  // Inflated bytes still waiting in the buffer are not counted: with 65536 produced and 60000
  // unread, 5536 were consumed.
  size_t consumed() const override { return produced_ - static_cast<size_t>(egptr() - gptr()); }

 private:
  int_type underflow() override {
    // An error is final: the reader is not asked again after it failed or the limit was passed.
    if (error_) return traits_type::eof();
    auto got = reader_.read(buffer_);
    if (!got) {
      error_ = got.error();
      return traits_type::eof();
    }
    if (*got == 0) return traits_type::eof();
    produced_ += *got;
    // The inflated size is not known beforehand, so the limit is checked per chunk, before the
    // chunk reaches the parser. Exactly maxText bytes still pass.
    if (produced_ > limits_.maxText) {
      error_ = tooLarge(limits_);
      return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + *got);
    // to_int_type keeps a byte of 0xFF, or any other above 0x7F, from being mistaken for the end
    // of the text.
    return traits_type::to_int_type(buffer_[0]);
  }

  GzipReader reader_;
  const ManifestLimits& limits_;
  std::vector<char> buffer_;
  size_t produced_ = 0;
};

// The parser's events made into a ManifestResp. Values of keys it does not know are passed over; the
// embedded scan is written out again as compact text, its numbers as they were written.
class ManifestEvents {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  ManifestEvents(const ManifestLimits& limits, const Source& source) : limits_(limits), source_(source) {}

  bool null() { return scalar(Kind::Null, "null"); }
  bool boolean(bool value) { return scalar(Kind::Boolean, value ? "true" : "false", value); }
  // For a negative value the cast magnitude is meaningless, and integer() does not look at it.
  bool number_integer(number_integer_t value) { return integer(value >= 0, static_cast<uint64_t>(value), value); }
  bool number_unsigned(number_unsigned_t value) { return integer(true, value, 0); }
  bool number_float(number_float_t, const string_t& text) { return scalar(Kind::Float, text); }
  bool string(string_t& value) {
    // The pointer is good only during this event, since the string belongs to the parser; scalar()
    // uses it before returning.
    string_ = &value;
    return scalar(Kind::String, {});
  }
  bool binary(binary_t&) { return fail(Error("неверный формат JSON")); }

  bool start_object(size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(false); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    // key_ is left alone while a value is skipped or captured, so it still names the outer value
    // that started it.
    if (skipping_ > 0) return true;
    if (capturing()) {
      captureComma();
      raw_ += toJsonText(Json(name));
      raw_ += ':';
      return true;
    }
    key_ = std::move(name);
    return true;
  }

  bool parse_error(size_t, const std::string&, const Json::exception&) {
    // Keeps the first error, which is nearest the cause.
    if (!error_) error_ = Error("неверный формат JSON");
    return false;
  }

  // Moves the manifest out, so it can be called once; on an error `out` is left untouched.
  Status finish(ManifestResp& out) {
    if (error_) return error_;
    out = std::move(manifest_);
    return std::nullopt;
  }

 private:
  enum class Kind { Null, Boolean, Integer, Float, String };
  enum class Where { Start, Manifest, Files, Row, Done };

  bool fail(Error error) {
    if (!error_) error_ = std::move(error);
    return false;
  }
  bool failRow(Error error) { return fail(Error::wrap("неверный элемент поля files: %w", error)); }
  bool wrongType(const char* kind) {
    Error error(formatText("поле %s должно быть %s", {key_, kind}));
    return where_ == Where::Row ? failRow(error) : fail(error);
  }

  // The stack holds one entry per open container of the scan, so it is empty exactly when no
  // capture is under way.
  bool capturing() const { return !captureFirst_.empty(); }
  // A value or key inside the embedded scan: a comma before all but the first of its container.
  void captureComma() {
    if (!captureFirst_.back()) raw_ += ',';
    captureFirst_.back() = false;
  }
  // Inside an object a value follows its key, which wrote the comma already.
  void captureValue() {
    if (!captureInObject_.back()) captureComma();
  }

  bool integer(bool nonNegative, uint64_t magnitude, int64_t value) {
    // A number such as 9223372036854775808 does not fit in int64_t but is no error yet: inside the
    // scan or under an unknown key it is acceptable. Only the fields that need an integer check
    // integerFits_, and they must do so before using the clamped integer_.
    integerFits_ = nonNegative ? magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) : true;
    integer_ = nonNegative ? static_cast<int64_t>(std::min<uint64_t>(magnitude, INT64_MAX)) : value;
    return scalar(Kind::Integer, nonNegative ? std::to_string(magnitude) : std::to_string(value));
  }

  bool scalar(Kind kind, std::string_view text, bool flag = false) {
    if (skipping_ > 0) return true;
    // A null targetSystem is not captured and leaves the field as it was, while a null inside the
    // scan is written as "null".
    if (capturing() || (where_ == Where::Manifest && key_ == "targetSystem" && kind != Kind::Null)) {
      // Strings arrive unescaped, so they are encoded again; other kinds already carry their JSON
      // text.
      std::string written = kind == Kind::String ? toJsonText(Json(*string_)) : std::string(text);
      if (!capturing()) {
        // A bare value as the scan: written whole at once.
        manifest_.TargetSystem = std::move(written);
        return true;
      }
      captureValue();
      raw_ += written;
      return true;
    }
    switch (where_) {
      case Where::Start: return fail(Error("ожидался объект JSON"));
      case Where::Files: return failRow(Error("ожидался объект JSON"));
      case Where::Manifest: return manifestScalar(kind);
      case Where::Row: return rowScalar(kind, flag);
      case Where::Done: return true;
    }
    return true;
  }

  bool takeString(std::string& out, bool isPath) {
    if (isPath && string_->size() > limits_.maxPath) {
      Error error(formatText("поле %s длиннее %d байт", {key_, std::to_string(limits_.maxPath)}));
      return where_ == Where::Row ? failRow(error) : fail(error);
    }
    // Takes over the parser's buffer instead of copying it, spare capacity included, which is why
    // heapBytes measures capacity.
    out = std::move(*string_);
    return true;
  }

  bool manifestScalar(Kind kind) {
    // Null counts as a missing key: the field keeps its default, or the value an earlier duplicate
    // of the key gave it. Otherwise the last duplicate wins.
    if (kind == Kind::Null) return true;
    if (key_ == "sourceUser") return kind == Kind::String ? takeString(manifest_.SourceUser, true) : wrongType("строкой");
    if (key_ == "totalBytes") {
      if (kind != Kind::Integer || !integerFits_) return wrongType("целым числом");
      manifest_.TotalBytes = integer_;
      return true;
    }
    if (key_ == "files") return wrongType("списком");
    return true;
  }

  bool rowScalar(Kind kind, bool flag) {
    if (kind == Kind::Null) return true;
    // Where::Row is entered only after startRow has added a row, so back() exists.
    FileItemMetaData& row = manifest_.Files.back();
    for (auto [name, field, isPath] : {std::tuple{"relPath", &row.RelPath, true},
                                       std::tuple{"originalKey", &row.OriginalKey, true},
                                       std::tuple{"absPath", &row.AbsPath, true},
                                       std::tuple{"modTime", &row.ModTime, false}}) {
      if (key_ != name) continue;
      if (kind != Kind::String) return wrongType("строкой");
      if (!takeString(*field, isPath)) return false;
      // Charged after the move, when the field holds its final buffer. A key repeated in a row is
      // charged again, so the count errs on the high side.
      charged_ += heapBytes(*field);
      return true;
    }
    if (key_ == "size") {
      if (kind != Kind::Integer || !integerFits_) return wrongType("целым числом");
      row.Size = integer_;
    } else if (key_ == "isDir") {
      if (kind != Kind::Boolean) return wrongType("логическим значением");
      row.IsDir = flag;
    }
    return true;
  }

  bool open(bool object) {
    // Skipped and captured containers count too. The outer object is depth 1, so depth 64 is
    // accepted and 65 refused.
    if (++depth_ > kMaxDepth) return fail(Error("слишком глубокая вложенность JSON"));
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (capturing() || (where_ == Where::Manifest && key_ == "targetSystem")) {
      // The separator depends on the enclosing container, so captureValue must run before the new
      // one is pushed. For {"a":[1,2]} the key writes "a": without a comma, the array adds none, 1
      // is its first element, and only 2 is preceded by a comma.
      if (!capturing()) raw_.clear();
      else captureValue();
      raw_ += object ? '{' : '[';
      captureFirst_.push_back(true);
      captureInObject_.push_back(object);
      return true;
    }
    switch (where_) {
      case Where::Start:
        if (!object) return fail(Error("ожидался объект JSON"));
        where_ = Where::Manifest;
        return true;
      case Where::Manifest:
        if (key_ == "files") {
          if (object) return wrongType("списком");
          // A repeated "files" replaces the earlier list, though charged_ keeps what that list was
          // charged.
          manifest_.Files.clear();
          where_ = Where::Files;
          return true;
        }
        if (key_ == "sourceUser") return wrongType("строкой");
        if (key_ == "totalBytes") return wrongType("целым числом");
        // Counts this container itself, so close() brings it back to 0 at the matching bracket.
        skipping_ = 1;
        return true;
      case Where::Files:
        if (!object) return failRow(Error("ожидался объект JSON"));
        return startRow();
      case Where::Row:
        for (const char* name : {"relPath", "originalKey", "absPath", "modTime"}) {
          if (key_ == name) return wrongType("строкой");
        }
        if (key_ == "size") return wrongType("целым числом");
        if (key_ == "isDir") return wrongType("логическим значением");
        skipping_ = 1;
        return true;
      case Where::Done: return true;
    }
    return true;
  }

  // Serves objects and arrays alike: the parser pairs brackets itself, so the state alone tells
  // what has ended.
  bool close() {
    --depth_;
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    if (capturing()) {
      raw_ += captureInObject_.back() ? '}' : ']';
      captureFirst_.pop_back();
      captureInObject_.pop_back();
      // The outermost container has just closed, so raw_ holds the complete value.
      if (!capturing()) {
        manifest_.TargetSystem = std::move(raw_);
        raw_.clear();
      }
      return true;
    }
    switch (where_) {
      case Where::Manifest: where_ = Where::Done; return true;
      case Where::Files: where_ = Where::Manifest; return true;
      // The check waits for the row's end, when its strings and its own text have both been
      // counted.
      case Where::Row: where_ = Where::Files; return withinBudget();
      case Where::Start:
      case Where::Done: return true;
    }
    return true;
  }

  bool startRow() {
    auto& rows = manifest_.Files;
    // Checked before the row is added, so exactly maxRows rows are accepted.
    if (rows.size() >= limits_.maxRows) {
      return fail(Error(formatText("в манифесте отправителя больше %d строк", {std::to_string(limits_.maxRows)})));
    }
    // Grown by a quarter at a time, not doubled: the moment of growing holds both lists.
    if (rows.size() == rows.capacity()) rows.reserve(rows.capacity() + rows.capacity() / 4 + 1024);
    rows.emplace_back();
    charged_ += sizeof(FileItemMetaData);
    where_ = Where::Row;
    key_.clear();
    return true;
  }

  // An empty row costs about three bytes of text but a whole FileItemMetaData in memory, which is
  // what this catches. After 4096 bytes of text the rows may hold 4096 / 4 * 7 + 1048576 = 1055744
  // bytes.
  bool withinBudget() {
    if (charged_ <= source_.consumed() / 4 * kRowBudgetQuarters + kRowBudgetFloor) return true;
    return fail(Error("строки манифеста отправителя заняли бы в памяти слишком много места для его размера"));
  }

  // A string no larger than an empty one's capacity sits inside the object, already charged
  // through sizeof. A longer one costs its capacity plus the terminator.
  static size_t heapBytes(const std::string& text) {
    return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
  }

  const ManifestLimits& limits_;
  const Source& source_;
  ManifestResp manifest_;
  Status error_;
  Where where_ = Where::Start;
  std::string key_;
  string_t* string_ = nullptr;
  int64_t integer_ = 0;
  bool integerFits_ = false;
  size_t depth_ = 0;
  size_t skipping_ = 0;  // open containers of a value passed over
  std::string raw_;      // the embedded scan so far
  std::vector<bool> captureFirst_;
  std::vector<bool> captureInObject_;
  size_t charged_ = 0;  // what the rows hold in memory
};

Result<ManifestResp> readFrom(Source& source, const ManifestLimits& limits) {
  ManifestEvents events(limits, source);
  std::istream input(&source);
  // The result can be ignored: each handler that returns false has recorded its error first.
  Json::sax_parse(input, &events);
  // Must come before finish(): text cut short by the source also makes the parser report bad JSON,
  // which would hide the cause.
  if (source.error()) return *source.error();
  ManifestResp manifest;
  if (auto failed = events.finish(manifest)) return *failed;
  return manifest;
}

}  // namespace

Result<ManifestResp> readManifest(std::string_view text, const ManifestLimits& limits) {
  // The size is known here, so an oversized text is refused before any parsing.
  if (text.size() > limits.maxText) return tooLarge(limits);
  TextSource source(text);
  return readFrom(source, limits);
}

Result<ManifestResp> readGzipManifest(std::string_view gzipData, const ManifestLimits& limits) {
  GzipSource source(gzipData, limits);
  return readFrom(source, limits);
}

}  // namespace ferrywise::nettransfer
