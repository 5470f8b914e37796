#include "nettransfer/client.h"

#include "nettransfer/gzip.h"

namespace ferrywise::nettransfer {
namespace {

std::string typeNumber(FrameType type) { return std::to_string(static_cast<unsigned>(type)); }

Result<ManifestResp> decodeManifest(const Frame& frame) {
  std::string_view json = frame.payload;
  std::string inflated;
  if (frame.type != FrameType::FrameManifestResp) {
    auto content = DecompressGzipData(frame.payload);
    if (!content) return Error::wrap("ошибка распаковки Gzip манифеста: %w", content.error());
    inflated = std::move(*content);
    json = inflated;
  }
  auto manifest = decodeRecord<ManifestResp>(json);
  if (!manifest) return Error::wrap("ошибка парсинга манифеста: %w", manifest.error());
  return manifest;
}

Error closedError() { return Error("соединение закрыто"); }

}  // namespace

const Error& ScanningError() {
  // Immutable once made; its cause is the token every copy shares.
  static const Error scanning = Error::wrap("scanning", Error("scanning"));
  return scanning;
}

bool isScanningError(const Error& error) {
  return error.cause() != nullptr && error.cause() == ScanningError().cause();
}

ConnectResult ConnectAndAuth(const platform::Environment& environment, std::string_view host, int port,
                             std::string_view pin) {
  ConnectResult result;
  std::string address = std::string(host) + ":" + std::to_string(port);
  auto connection = TlsConnection::connect(host, port, kConnectLimit);
  if (!connection) {
    result.error = Error::wrap("ошибка подключения к %s: %w", {address}, connection.error());
    return result;
  }
  auto& conn = **connection;
  HandshakeReq request{std::string(pin), environment.hostName(), environment.userProfile()};
  if (auto failed = conn.writeFrame(FrameType::FrameHandshakeReq, encodeRecord(request))) {
    conn.close();
    result.error = Error::wrap("ошибка отправки рукопожатия: %w", *failed);
    return result;
  }
  auto frame = ReadFrame(conn, kMaxFrame);
  if (!frame) {
    conn.close();
    result.error = Error::wrap("ошибка чтения ответа рукопожатия: %w", frame.error());
    return result;
  }
  if (frame->type != FrameType::FrameHandshakeResp) {
    conn.close();
    result.error = Error(formatText("некорректный тип ответа рукопожатия: %d", {typeNumber(frame->type)}));
    return result;
  }
  auto response = decodeRecord<HandshakeResp>(frame->payload);
  if (!response) {
    conn.close();
    result.error = Error::wrap("ошибка десериализации ответа рукопожатия: %w", response.error());
    return result;
  }
  result.response = *response;
  if (!response->Success) {
    conn.close();
    result.error = Error(formatText("отказ в авторизации: %s", {response->Message}), ErrorKind::WrongPassword);
    return result;
  }
  result.client = std::make_unique<Client>(std::move(*connection));
  return result;
}

Client::~Client() {
  if (conn_) conn_->close();
}

Result<std::string> Client::RequestStatus() {
  if (!conn_) return closedError();
  if (auto failed = conn_->writeFrame(FrameType::FrameStatusReq, {})) {
    return Error::wrap("ошибка отправки запроса статуса: %w", *failed);
  }
  auto frame = ReadFrame(*conn_, kMaxFrame);
  if (!frame) return Error::wrap("ошибка чтения статуса: %w", frame.error());
  if (frame->type != FrameType::FrameStatusResp) {
    return Error(formatText("неожиданный тип фрейма статуса: %d", {typeNumber(frame->type)}));
  }
  auto status = decodeRecord<ScanStatusResp>(frame->payload);
  if (!status) return Error::wrap("ошибка парсинга статуса: %w", status.error());
  return status->Status;
}

Result<ManifestResp> Client::RequestManifest() {
  if (!conn_) return closedError();
  if (auto failed = conn_->writeFrame(FrameType::FrameManifestReq, {})) {
    return Error::wrap("ошибка отправки запроса манифеста: %w", *failed);
  }
  auto frame = ReadFrame(*conn_, kMaxFrame);
  if (!frame) return Error::wrap("ошибка чтения манифеста: %w", frame.error());
  switch (frame->type) {
    case FrameType::FrameManifestResp:
    case FrameType::FrameManifestRespGzip:
    case FrameType::FrameManifestPush:
      return decodeManifest(*frame);
    case FrameType::FrameScanStatus: {
      auto status = decodeRecord<ScanStatusResp>(frame->payload);
      if (status && status->Status == kScanIdle) return Error(kServerStatusIdle);
      return ScanningError();
    }
    default:
      return Error(formatText("неожиданный тип фрейма манифеста: %d", {typeNumber(frame->type)}));
  }
}

Result<ManifestResp> Client::WaitForManifestPush(std::chrono::milliseconds limit, const StatusCallback& onStatus) {
  if (!conn_) return closedError();
  struct ClearDeadline {
    TlsConnection& conn;
    ~ClearDeadline() { conn.setReadDeadline(std::nullopt); }
  } clear{*conn_};
  conn_->setReadDeadline(Clock::now() + limit);
  for (;;) {
    auto frame = ReadFrame(*conn_, kMaxFrame);
    if (!frame) return Error::wrap("ошибка ожидания пуша манифеста: %w", frame.error());
    if (frame->type == FrameType::FrameScanStatus) {
      auto status = decodeRecord<ScanStatusResp>(frame->payload);
      if (status && onStatus) onStatus(status->Status);
    } else if (frame->type == FrameType::FrameManifestPush) {
      auto content = DecompressGzipData(frame->payload);
      if (!content) return Error::wrap("ошибка распаковки пуша: %w", content.error());
      auto manifest = decodeRecord<ManifestResp>(*content);
      if (!manifest) return Error::wrap("ошибка парсинга пуша: %w", manifest.error());
      return manifest;
    }
  }
}

Status Client::FetchFile(const std::string& relPath, const ChunkCallback& onChunk) {
  if (!conn_) return closedError();
  if (auto failed = conn_->writeFrame(FrameType::FrameFileReq, encodeRecord(FileReqPayload{relPath}))) {
    lost_ = true;
    return Error::wrap("ошибка запроса файла %s: %w", {relPath}, *failed);
  }
  Status callbackFailed;
  for (;;) {
    auto frame = ReadFrame(*conn_, kMaxFrame);
    if (!frame) {
      lost_ = true;
      return frame.error();
    }
    switch (frame->type) {
      case FrameType::FrameFileChunk:
        if (!callbackFailed) callbackFailed = onChunk(frame->payload);
        break;
      case FrameType::FrameFileEnd:
        return callbackFailed;
      case FrameType::FrameError:
        if (callbackFailed) return callbackFailed;
        return Error(formatText("ошибка от сервера при чтении %s: %s", {relPath, frame->payload}));
      default:
        lost_ = true;
        return Error(formatText("неизвестный тип фрейма при получении файла: %d", {typeNumber(frame->type)}));
    }
  }
}

Status Client::Close() {
  if (!conn_) return std::nullopt;
  auto connection = std::move(conn_);
  return connection->close();
}

}  // namespace ferrywise::nettransfer
