#include "nettransfer/client.h"

#include "nettransfer/base64.h"
#include "nettransfer/manifest_reader.h"
#include "nettransfer/pake.h"

namespace ferrywise::nettransfer {
namespace {

std::string typeNumber(FrameType type) { return std::to_string(static_cast<unsigned>(type)); }

// Read as it is inflated: the whole text is never held.
Result<ManifestResp> decodeManifest(const Frame& frame, const char* what) {
  auto manifest = frame.type == FrameType::FrameManifestResp ? readManifest(frame.payload)
                                                              : readGzipManifest(frame.payload);
  if (!manifest) return Error::wrap("ошибка чтения %s: %w", {what}, manifest.error());
  return manifest;
}

Error closedError() { return Error(kConnectionClosed); }
Error cancelledError() { return Error(kCancelled, ErrorKind::Cancelled); }

// The next frame, within `silence` when one is given; a sender that stays silent that long is given up.
Result<Frame> readWithin(TlsConnection& conn, std::optional<std::chrono::milliseconds> silence,
                         uint32_t maxFrame = kMaxFrame) {
  if (silence) conn.setReadDeadline(Clock::now() + *silence);
  auto frame = ReadFrame(conn, maxFrame);
  if (!frame && silence && frame.error().message() == kTimedOut) {
    return Error(kSenderSilent, ErrorKind::Other, frame.error().systemCode());
  }
  return frame;
}

// A sender ends its clients' connections only when its server stops or restarts, and the user is told so.
Result<Frame> senderClosedSaid(Result<Frame> frame) {
  if (!frame && frame.error().message() == kConnectionClosed) {
    return Error(kSenderClosed, ErrorKind::Other, frame.error().systemCode());
  }
  return frame;
}

}  // namespace

const Error& ScanningError() {
  // Immutable once made; its cause is the token every copy shares.
  static const Error scanning = Error::wrap("scanning", Error("scanning"));
  return scanning;
}

// Compares the address of the cause, not its content: a copy of ScanningError() matches, while an
// error built separately with the same text does not. An error without a cause is rejected first.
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
  auto fail = [&](Error error) {
    conn.close();
    result.error = std::move(error);
    return std::move(result);
  };
  auto notProven = [] { return Error(kSenderNotProven, ErrorKind::WrongPassword); };
  // Type 2 ends the handshake, in both outcomes; it admits only after the sender has proven the PIN.
  auto answered = [&](const Frame& frame, bool proven) {
    auto response = decodeRecord<HandshakeResp>(frame.payload);
    if (!response) return fail(Error::wrap("ошибка десериализации ответа рукопожатия: %w", response.error()));
    result.response = *response;
    if (!response->Success) {
      return fail(Error(formatText("отказ в авторизации: %s", {response->Message}), ErrorKind::WrongPassword));
    }
    if (!proven) return fail(notProven());
    result.client = std::make_unique<Client>(std::move(*connection));
    return std::move(result);
  };
  auto binding = conn.channelBinding();
  if (!binding) return fail(Error::wrap("ошибка подключения к %s: %w", {address}, binding.error()));
  auto exchange = pake::Exchange::start(pake::Role::A, pake::PinScalar(pin), pake::kReceiverIdentity,
                                        pake::kSenderIdentity);
  if (!exchange) return fail(exchange.error());
  HandshakeReq request{"", "", "", kProtocolVersion, encodeBase64(exchange->share())};
  if (auto failed = conn.writeFrame(FrameType::FrameHandshakeReq, encodeRecord(request))) {
    return fail(Error::wrap("ошибка отправки рукопожатия: %w", *failed));
  }
  auto frame = readWithin(conn, kAnswerSilenceLimit, kMaxHandshakeFrame);
  if (!frame) return fail(Error::wrap("ошибка чтения ответа рукопожатия: %w", frame.error()));
  if (frame->type == FrameType::FrameHandshakeResp) return answered(*frame, false);
  if (frame->type != FrameType::FrameHandshakePake) {
    return fail(Error(formatText("некорректный тип ответа рукопожатия: %d", {typeNumber(frame->type)})));
  }
  auto pake = decodeRecord<HandshakePake>(frame->payload);
  if (!pake) return fail(Error::wrap("ошибка десериализации ответа рукопожатия: %w", pake.error()));
  auto share = decodeBase64(pake->PakeB);
  auto mac = decodeBase64(pake->ConfirmB);
  auto confirmation = share ? exchange->finish(*share, *binding) : Result<pake::Confirmation>(notProven());
  if (!confirmation || !mac || !confirmation->peerConfirms(*mac)) return fail(notProven());
  HandshakeConfirm confirm{encodeBase64(confirmation->own), environment.hostName(), environment.userProfile()};
  if (auto failed = conn.writeFrame(FrameType::FrameHandshakeConfirm, encodeRecord(confirm))) {
    return fail(Error::wrap("ошибка отправки рукопожатия: %w", *failed));
  }
  frame = readWithin(conn, kAnswerSilenceLimit, kMaxHandshakeFrame);
  if (!frame) return fail(Error::wrap("ошибка чтения ответа рукопожатия: %w", frame.error()));
  if (frame->type != FrameType::FrameHandshakeResp) {
    return fail(Error(formatText("некорректный тип ответа рукопожатия: %d", {typeNumber(frame->type)})));
  }
  return answered(*frame, true);
}

void Cancellation::cancel() {
  std::shared_ptr<TlsConnection> connection;
  {
    std::lock_guard lock(lock_);
    cancelled_ = true;
    connection = connection_;
  }
  if (connection) connection->close();
}

void Cancellation::hold(std::shared_ptr<TlsConnection> connection) {
  {
    std::lock_guard lock(lock_);
    connection_ = connection;
    if (!cancelled_) return;
  }
  if (connection) connection->close();
}

void Client::watch(std::shared_ptr<Cancellation> cancel) {
  cancel_ = std::move(cancel);
  if (cancel_) cancel_->hold(conn_);
}

Result<Frame> Client::readFrame(std::optional<std::chrono::milliseconds> silence) {
  if (cancelled()) return cancelledError();
  auto frame = senderClosedSaid(readWithin(*conn_, silence));
  // A frame that was already on its way counts for nothing once the user cancelled.
  if (cancelled()) return cancelledError();
  return frame;
}

Result<Frame> Client::readAnswer() { return readFrame(silence_); }

Result<std::string> Client::senderCertificateHash() const {
  if (!conn_) return closedError();
  return conn_->peerCertificateHash();
}

Client::~Client() {
  if (conn_) conn_->close();
}

Result<std::string> Client::RequestStatus() {
  if (!conn_) return closedError();
  if (auto failed = conn_->writeFrame(FrameType::FrameStatusReq, {})) {
    return Error::wrap("ошибка отправки запроса статуса: %w", *failed);
  }
  auto frame = readAnswer();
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
  auto frame = readAnswer();
  if (!frame) return Error::wrap("ошибка чтения манифеста: %w", frame.error());
  switch (frame->type) {
    case FrameType::FrameManifestResp:
    case FrameType::FrameManifestRespGzip:
    case FrameType::FrameManifestPush:
      return decodeManifest(*frame, "манифеста");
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
    auto frame = readFrame(std::nullopt);
    if (!frame) return Error::wrap("ошибка ожидания пуша манифеста: %w", frame.error());
    if (frame->type == FrameType::FrameScanStatus) {
      auto status = decodeRecord<ScanStatusResp>(frame->payload);
      if (status && onStatus) onStatus(status->Status);
    } else if (frame->type == FrameType::FrameManifestPush) {
      return decodeManifest(*frame, "пуша");
    }
  }
}

Status Client::FetchFile(const std::string& relPath, const ChunkCallback& onChunk) {
  if (!conn_) return closedError();
  if (cancelled()) {
    lost_ = true;
    return cancelledError();
  }
  if (auto failed = conn_->writeFrame(FrameType::FrameFileReq, encodeRecord(FileReqPayload{relPath}))) {
    lost_ = true;
    return Error::wrap("ошибка запроса файла %s: %w", {relPath}, *failed);
  }
  Status callbackFailed;
  for (;;) {
    auto frame = readAnswer();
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
  // Emptying conn_ first makes later requests return closedError(), a second Close() succeed
  // without doing anything, and the destructor skip its own close.
  auto connection = std::move(conn_);
  return connection->close();
}

}  // namespace ferrywise::nettransfer
