#include "nettransfer/records.h"

#include <limits>
#include <tuple>

namespace ferrywise::nettransfer {
namespace {

// A manifest embeds the sender's scan, whose trees stop twelve levels down; its rows and tree nodes are a
// few dozen values each.
constexpr size_t kMaxRecordDepth = 64;
constexpr size_t kMaxRecordValues = 8'000'000;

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
auto fieldsOf(const ManifestResp*) {
  return std::tuple{Field("sourceUser", &ManifestResp::SourceUser), Field("files", &ManifestResp::Files),
                    Field("totalBytes", &ManifestResp::TotalBytes),
                    Field("targetSystem", &ManifestResp::TargetSystem)};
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
// A carried document is left out when there is none.
void writeValue(Json& json, const char* key, const Json& value) {
  if (!value.is_null()) json[key] = value;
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
  explicit FieldReader(const Json& object) : object_(object) {
    if (!object.is_object()) error_ = Error("ожидался объект JSON");
  }

  void read(const char* key, std::string& out) {
    if (const Json* value = find(key)) {
      if (!value->is_string()) return fail(key, "строкой");
      out = value->get<std::string>();
    }
  }

  void read(const char* key, bool& out) {
    if (const Json* value = find(key)) {
      if (!value->is_boolean()) return fail(key, "логическим значением");
      out = value->get<bool>();
    }
  }

  template <class Integer>
    requires std::numeric_limits<Integer>::is_integer
  void read(const char* key, Integer& out) {
    if (const Json* value = find(key)) {
      if (!value->is_number_integer() || !fits<Integer>(*value)) return fail(key, "целым числом");
      out = value->get<Integer>();
    }
  }

  // Any JSON value, as it stands.
  void read(const char* key, Json& out) {
    if (const Json* value = find(key)) out = *value;
  }

  template <class Record>
  void read(const char* key, std::vector<Record>& out) {
    const Json* value = find(key);
    if (!value) return;
    if (!value->is_array()) return fail(key, "списком");
    out.clear();
    out.reserve(value->size());
    for (const auto& element : *value) {
      Record record;
      if (auto failed = readRecord(element, record)) {
        error_ = Error::wrap("неверный элемент поля %s: %w", {key}, *failed);
        return;
      }
      out.push_back(std::move(record));
    }
  }

  Status status() const { return error_; }

 private:
  const Json* find(const char* key) const {
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) return nullptr;
    return &*it;
  }

  template <class Integer>
  static bool fits(const Json& value) {
    if (value.is_number_unsigned()) {
      return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Integer>::max());
    }
    auto number = value.get<int64_t>();
    return number >= std::numeric_limits<Integer>::min() && number <= std::numeric_limits<Integer>::max();
  }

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
void to_json(Json& json, const ManifestResp& record) { writeFields(json, record); }
void to_json(Json& json, const FileReqPayload& record) { writeFields(json, record); }
void to_json(Json& json, const ScanStatusResp& record) { writeFields(json, record); }
void to_json(Json& json, const DiscoveryMessage& record) { writeFields(json, record); }
void to_json(Json& json, const DiscoveredServer& record) { writeFields(json, record); }

Status readRecord(const Json& json, HandshakeReq& record) { return readFields(json, record); }
Status readRecord(const Json& json, HandshakeResp& record) { return readFields(json, record); }
Status readRecord(const Json& json, HandshakeConfirm& record) { return readFields(json, record); }
Status readRecord(const Json& json, HandshakePake& record) { return readFields(json, record); }
Status readRecord(const Json& json, FileItemMetaData& record) { return readFields(json, record); }
Status readRecord(const Json& json, ManifestResp& record) { return readFields(json, record); }
Status readRecord(const Json& json, FileReqPayload& record) { return readFields(json, record); }
Status readRecord(const Json& json, ScanStatusResp& record) { return readFields(json, record); }
Status readRecord(const Json& json, DiscoveryMessage& record) { return readFields(json, record); }
Status readRecord(const Json& json, DiscoveredServer& record) { return readFields(json, record); }

Result<Json> parseRecordText(std::string_view text) {
  switch (checkJsonBounds(text, kMaxRecordDepth, kMaxRecordValues)) {
    case JsonBounds::TooDeep: return Error("слишком глубокая вложенность JSON");
    case JsonBounds::TooManyValues: return Error("слишком много значений в JSON");
    case JsonBounds::Within: break;
  }
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return Error("неверный формат JSON");
  return json;
}

}  // namespace ferrywise::nettransfer
