#include "nettransfer/records.h"

#include <limits>
#include <tuple>

#include "nettransfer/manifest_reader.h"

namespace ferrywise::nettransfer {
namespace {

// The records read whole (all but the manifest, which has a reader of its own) are a handful of values.
constexpr size_t kMaxRecordDepth = 64;
constexpr size_t kMaxRecordValues = 65'536;

// One key of a record and the member it holds. Each record lists its keys once, in the order they are
// written, and both directions follow that list.
template <class Record, class Value>
struct Field {
  Field(const char* key, Value Record::*member) : key(key), member(member) {}
  const char* key;
  Value Record::*member;
};

auto fieldsOf(const HandshakeReq*) {
  return std::tuple{Field("pin", &HandshakeReq::PIN), Field("clientName", &HandshakeReq::ClientName),
                    Field("clientUser", &HandshakeReq::ClientUser), Field("version", &HandshakeReq::Version),
                    Field("pakeA", &HandshakeReq::PakeA)};
}
auto fieldsOf(const HandshakePake*) {
  return std::tuple{Field("pakeB", &HandshakePake::PakeB), Field("confirmB", &HandshakePake::ConfirmB)};
}
auto fieldsOf(const HandshakeConfirm*) {
  return std::tuple{Field("confirmA", &HandshakeConfirm::ConfirmA), Field("clientName", &HandshakeConfirm::ClientName),
                    Field("clientUser", &HandshakeConfirm::ClientUser)};
}
auto fieldsOf(const HandshakeResp*) {
  return std::tuple{Field("success", &HandshakeResp::Success), Field("message", &HandshakeResp::Message),
                    Field("serverUser", &HandshakeResp::ServerUser)};
}
auto fieldsOf(const FileItemMetaData*) {
  return std::tuple{Field("relPath", &FileItemMetaData::RelPath),
                    Field("originalKey", &FileItemMetaData::OriginalKey),
                    Field("absPath", &FileItemMetaData::AbsPath), Field("size", &FileItemMetaData::Size),
                    Field("isDir", &FileItemMetaData::IsDir), Field("modTime", &FileItemMetaData::ModTime)};
}
auto fieldsOf(const FileReqPayload*) { return std::tuple{Field("relPath", &FileReqPayload::RelPath)}; }
auto fieldsOf(const ScanStatusResp*) { return std::tuple{Field("status", &ScanStatusResp::Status)}; }
auto fieldsOf(const DiscoveryMessage*) {
  return std::tuple{Field("magic", &DiscoveryMessage::Magic), Field("hostname", &DiscoveryMessage::Hostname),
                    Field("serverPort", &DiscoveryMessage::ServerPort), Field("version", &DiscoveryMessage::Version)};
}
auto fieldsOf(const DiscoveredServer*) {
  return std::tuple{Field("ip", &DiscoveredServer::IP), Field("hostname", &DiscoveredServer::Hostname),
                    Field("port", &DiscoveredServer::Port)};
}

template <class Value>
void writeValue(Json& json, const char* key, const Value& value) {
  json[key] = value;
}
// A list is null when empty.
template <class Record>
void writeValue(Json& json, const char* key, const std::vector<Record>& list) {
  json[key] = list.empty() ? Json(nullptr) : Json(list);
}

template <class Record>
void writeFields(Json& json, const Record& record) {
  json = Json::object();
  std::apply([&](const auto&... field) { (writeValue(json, field.key, record.*field.member), ...); },
             fieldsOf(&record));
}

// Reads the keys of one object in turn and keeps the first error; a missing or null key leaves the field
// as it was.
class FieldReader {
 public:
  // A value that is not an object sets the error at once, so find answers null for every key
  // without searching it. The object is held by reference and must outlive the reader.
  explicit FieldReader(const Json& object) : object_(object) {
    if (!object.is_object()) error_ = Error("ожидался объект JSON");
  }

  void read(const char* key, std::string& out) {
    if (const Json* value = find(key)) {
      if (!value->is_string()) return fail(key, "строкой");
      out = value->get<std::string>();
    }
  }

  // numeric_limits counts bool as an integer type, so without this overload a bool field would go
  // to the integer template, which refuses true and false.
  void read(const char* key, bool& out) {
    if (const Json* value = find(key)) {
      if (!value->is_boolean()) return fail(key, "логическим значением");
      out = value->get<bool>();
    }
  }

  template <class Integer>
    requires std::numeric_limits<Integer>::is_integer
  void read(const char* key, Integer& out) {
    // Takes whole numbers in range: for an int field 5 is stored, while 5.0 (a floating-point
    // number to the parser) and 3000000000 are errors and leave the field alone.
    if (const Json* value = find(key)) {
      if (!value->is_number_integer() || !fits<Integer>(*value)) return fail(key, "целым числом");
      out = value->get<Integer>();
    }
  }

  Status status() const { return error_; }

 private:
  const Json* find(const char* key) const {
    // Every read comes through here, so after the first error the remaining reads do nothing and
    // cannot overwrite it.
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  template <class Integer>
  static bool fits(const Json& value) {
    // The parser keeps non-negative numbers as unsigned. They are compared as uint64_t because
    // 9223372036854775808 (2^63), read as int64_t, would turn negative and pass the check for an
    // int64_t field.
    if (value.is_number_unsigned()) {
      return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Integer>::max());
    }
    auto number = value.get<int64_t>();
    return number >= std::numeric_limits<Integer>::min() && number <= std::numeric_limits<Integer>::max();
  }

  // kind finishes a Russian sentence, so it has to be in the instrumental case.
  void fail(const char* key, const char* kind) { error_ = Error(formatText("поле %s должно быть %s", {key, kind})); }

  const Json& object_;
  Status error_;
};

template <class Record>
Status readFields(const Json& json, Record& record) {
  FieldReader reader(json);
  std::apply([&](const auto&... field) { (reader.read(field.key, record.*field.member), ...); }, fieldsOf(&record));
  return reader.status();
}

}  // namespace

void to_json(Json& json, const HandshakeReq& record) { writeFields(json, record); }
void to_json(Json& json, const HandshakeResp& record) { writeFields(json, record); }
void to_json(Json& json, const HandshakeConfirm& record) { writeFields(json, record); }
void to_json(Json& json, const HandshakePake& record) { writeFields(json, record); }
void to_json(Json& json, const FileItemMetaData& record) { writeFields(json, record); }
void to_json(Json& json, const FileReqPayload& record) { writeFields(json, record); }
void to_json(Json& json, const ScanStatusResp& record) { writeFields(json, record); }
void to_json(Json& json, const DiscoveryMessage& record) { writeFields(json, record); }
void to_json(Json& json, const DiscoveredServer& record) { writeFields(json, record); }

Status readRecord(const Json& json, HandshakeReq& record) { return readFields(json, record); }
Status readRecord(const Json& json, HandshakeResp& record) { return readFields(json, record); }
Status readRecord(const Json& json, HandshakeConfirm& record) { return readFields(json, record); }
Status readRecord(const Json& json, HandshakePake& record) { return readFields(json, record); }
Status readRecord(const Json& json, FileReqPayload& record) { return readFields(json, record); }
Status readRecord(const Json& json, ScanStatusResp& record) { return readFields(json, record); }
Status readRecord(const Json& json, DiscoveryMessage& record) { return readFields(json, record); }
Status readRecord(const Json& json, DiscoveredServer& record) { return readFields(json, record); }

template <>
std::string encodeRecord(const ManifestResp& record) {
  Json json = Json::object();
  json["sourceUser"] = record.SourceUser;
  writeValue(json, "files", record.Files);
  json["totalBytes"] = record.TotalBytes;
  std::string text = toJsonText(json);
  if (!record.TargetSystem.empty()) {
    text.pop_back();
    text += ",\"targetSystem\":";
    text += record.TargetSystem;
    text += '}';
  }
  return text;
}

template <>
Result<ManifestResp> decodeRecord(std::string_view text) {
  return readManifest(text);
}

Result<Json> parseRecordText(std::string_view text) {
  switch (checkJsonBounds(text, kMaxRecordDepth, kMaxRecordValues)) {
    case JsonBounds::TooDeep: return Error("слишком глубокая вложенность JSON");
    case JsonBounds::TooManyValues: return Error("слишком много значений в JSON");
    case JsonBounds::Within: break;
  }
  // With exceptions turned off, malformed text yields a discarded value, which becomes an ordinary
  // error below.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return Error("неверный формат JSON");
  return json;
}

}  // namespace ferrywise::nettransfer
