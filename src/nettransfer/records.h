// The JSON records of the LAN transfer: the handshake, the manifest and its rows, a file request, the scan
// status, the discovery datagram and a server found by discovery. Written with their keys in a fixed order; read leniently (unknown keys
// ignored, missing or null keys empty) but never with a value of the wrong type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/json.h"

namespace ferrywise::nettransfer {

using ferrywise::Json;

inline constexpr const char* kHandshakeAccepted = "Авторизован";
inline constexpr const char* kHandshakeWrongPin = "Неверный PIN-код";
inline constexpr const char* kHandshakeOtherVersion = "на другом ПК другая версия Ferrywise: обновите обе копии";
// What the receiver says of a sender that did not prove the PIN: a wrong PIN and another computer look alike.
inline constexpr const char* kSenderNotProven = "PIN-код не подошёл или это не тот компьютер";

// The handshake's version: the PIN proven by a key exchange bound to the TLS connection.
inline constexpr int kProtocolVersion = 2;

inline constexpr const char* kScanIdle = "idle";
inline constexpr const char* kScanScanning = "scanning";
inline constexpr const char* kScanReady = "ready";

inline constexpr const char* kDiscoveryRequestMagic = "FERRYWISE_DISCOVERY";
inline constexpr const char* kDiscoveryResponseMagic = "FERRYWISE_RESPONSE";
inline constexpr int kDiscoveryVersion = kProtocolVersion;

// The longest path a manifest row may name; Windows' own limit is 32,767 characters.
inline constexpr size_t kMaxRowPathBytes = 32u << 10;
// A client's request names at most one row: room for the longest path with every byte escaped, and no more, so
// that an admitted client cannot make the server hold a large buffer per connection.
inline constexpr uint32_t kMaxRequestFrame = 2 * kMaxRowPathBytes + 1024;

// PIN, ClientName and ClientUser go out empty: nothing about the receiving user leaves before both ends are
// proven, and the PIN never does.
struct HandshakeReq {
  std::string PIN;
  std::string ClientName;
  std::string ClientUser;
  int Version = 0;
  std::string PakeA = {};  // base64 of the receiver's share
  bool operator==(const HandshakeReq&) const = default;
};

// The sender's share and its key confirmation (type 15), both base64.
struct HandshakePake {
  std::string PakeB;
  std::string ConfirmB;
  bool operator==(const HandshakePake&) const = default;
};

// The receiver's key confirmation (type 16), and only now who it is.
struct HandshakeConfirm {
  std::string ConfirmA;
  std::string ClientName;
  std::string ClientUser;
  bool operator==(const HandshakeConfirm&) const = default;
};

struct HandshakeResp {
  bool Success = false;
  std::string Message;
  std::string ServerUser;
  bool operator==(const HandshakeResp&) const = default;
};

struct FileItemMetaData {
  std::string RelPath;
  std::string OriginalKey;
  std::string AbsPath;
  int64_t Size = 0;
  bool IsDir = false;
  std::string ModTime = {};  // a file's last write (mod_time.h); empty for folders, registry rows and unexamined files
  bool operator==(const FileItemMetaData&) const = default;
};

struct ManifestResp {
  std::string SourceUser;
  std::vector<FileItemMetaData> Files;  // written as null when empty
  int64_t TotalBytes = 0;
  std::string TargetSystem;  // the scan as JSON text, carried verbatim; left out of the JSON when empty
  bool operator==(const ManifestResp&) const = default;
};

struct FileReqPayload {
  std::string RelPath;
  bool operator==(const FileReqPayload&) const = default;
};

struct ScanStatusResp {
  std::string Status;
  bool operator==(const ScanStatusResp&) const = default;
};

struct DiscoveryMessage {
  std::string Magic;
  std::string Hostname;
  int ServerPort = 0;
  int Version = 0;
  bool operator==(const DiscoveryMessage&) const = default;
};

// A server that answered a discovery request, as the page lists it.
struct DiscoveredServer {
  std::string IP;  // the address the answer came from, dotted IPv4
  std::string Hostname;
  int Port = 0;  // the server's TCP port
  bool operator==(const DiscoveredServer&) const = default;
};

void to_json(Json& json, const HandshakeReq& record);
void to_json(Json& json, const HandshakeResp& record);
void to_json(Json& json, const HandshakeConfirm& record);
void to_json(Json& json, const HandshakePake& record);
void to_json(Json& json, const FileItemMetaData& record);
void to_json(Json& json, const FileReqPayload& record);
void to_json(Json& json, const ScanStatusResp& record);
void to_json(Json& json, const DiscoveryMessage& record);
void to_json(Json& json, const DiscoveredServer& record);

// Reading a parsed object into a record; an error names the key whose value has the wrong type.
Status readRecord(const Json& json, HandshakeReq& record);
Status readRecord(const Json& json, HandshakeResp& record);
Status readRecord(const Json& json, HandshakeConfirm& record);
Status readRecord(const Json& json, HandshakePake& record);
Status readRecord(const Json& json, FileReqPayload& record);
Status readRecord(const Json& json, ScanStatusResp& record);
Status readRecord(const Json& json, DiscoveryMessage& record);
Status readRecord(const Json& json, DiscoveredServer& record);

// The JSON text of a payload, refused before parsing when it nests deeper or holds more values than the
// largest manifest could, so that a hostile peer cannot make the parser spend memory without bound.
Result<Json> parseRecordText(std::string_view text);

template <class Record>
std::string encodeRecord(const Record& record) {
  return toJsonText(Json(record));
}

template <class Record>
Result<Record> decodeRecord(std::string_view text) {
  auto json = parseRecordText(text);
  if (!json) return json.error();
  Record record;
  if (auto failed = readRecord(*json, record)) return *failed;
  return record;
}

// A manifest is written with its scan's text spliced in as it is, and read as it goes (manifest_reader.h).
template <>
std::string encodeRecord(const ManifestResp& record);
template <>
Result<ManifestResp> decodeRecord(std::string_view text);

}  // namespace ferrywise::nettransfer
