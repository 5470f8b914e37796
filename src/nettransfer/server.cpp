/*
 * Serves a selection of files to LAN clients over TLS, after each has proven the PIN. One thread
 * accepts connections and gives each one within the cap a detached thread, which runs the
 * handshake and then answers manifest, file and status requests one after another. The selection
 * and the scan status can change meanwhile: a request works on the selection it picked up, and a
 * status change is also sent to clients that asked for a manifest too early. Stopping sets a flag,
 * wakes and ends the accept loop, and then closes the connections so that their threads' reads
 * end.
 */
#include "nettransfer/server.h"

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdio>
#include <system_error>
#include <vector>

#include "nettransfer/accept_backoff.h"
#include "nettransfer/base64.h"
#include "nettransfer/gzip.h"
#include "nettransfer/openssl_support.h"
#include "nettransfer/pake.h"
#include "nettransfer/pin.h"
#include "nettransfer/tls_identity.h"
#include "platform/socket_wait.h"
#include "platform/win_path.h"

namespace ferrywise::nettransfer {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

Error codeError(const ErrorCode& ec) { return Error(ec.message(), ErrorKind::Other, ec.value()); }

// A frame that did not go out whole leaves the stream unusable: the client is dropped, and the handler's next
// read ends.
Status sendOrDrop(TlsConnection& connection, FrameType type, std::string_view payload) {
  auto failed = connection.writeFrame(type, payload);
  if (failed) connection.close();
  return failed;
}

// Connection threads write here at once: each line goes out in one write, so that two never run together.
void diagnosticLine(const std::string& text) {
  std::string line = text + '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

// The io context is declared first because the acceptor is built on it, and it is shared because
// connections are handed it too.
struct Server::Listener {
  std::shared_ptr<net::io_context> io = std::make_shared<net::io_context>();
  net::ssl::context tls{net::ssl::context::tls_server};
  tcp::acceptor acceptor{*io};
};

// A missing callback becomes one that does nothing, so logging need not test for it.
Server::Server(platform::Platform platform, int port, LogCallback onLog, ServerOptions options)
    : platform_(std::move(platform)),
      port_(port),
      onLog_(onLog ? std::move(onLog) : [](const std::string&) {}),
      options_(std::move(options)) {}

Server::~Server() { Stop(); }

std::shared_ptr<Server> NewServer(platform::Platform platform, int port, LogCallback onLog, ServerOptions options) {
  return std::make_shared<Server>(std::move(platform), port, std::move(onLog), std::move(options));
}

Status Server::Start() {
  std::lock_guard lifecycle(lifecycle_);
  // Stopping is final: nothing sets the flag back, so a stopped server cannot be started again.
  if (stopping_) return Error("сервер уже остановлен");
  auto pin = GeneratePIN();
  if (!pin) return pin.error();
  pin_ = *pin;
  auto identity = GenerateInMemTLSCert();
  if (!identity) return Error::wrap("ошибка создания TLS сертификата: %w", identity.error());

  auto listener = std::make_unique<Listener>();
  SSL_CTX* context = listener->tls.native_handle();
  // The key is set after the certificate, so OpenSSL also checks that the two belong together. The
  // context takes its own references, and `identity` may go when this method returns.
  if (SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) != 1 ||
      SSL_CTX_use_certificate(context, identity->certificate.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, identity->privateKey.get()) != 1) {
    return Error::wrap("ошибка создания TLS сертификата: %w", opensslError("сертификат не принят"));
  }
  // Every step below runs only while `ec` is clear, so the first failure skips the rest and is the
  // one reported at the end.
  ErrorCode ec;
  auto address = net::ip::make_address(options_.listenAddress, ec);
  auto& acceptor = listener->acceptor;
  if (!ec) acceptor.open(address.is_v6() ? tcp::v6() : tcp::v4(), ec);
  // On Windows this option would let another socket bind a port already in use, so whether it is
  // set depends on the platform.
  if (!ec && platform::kListenerReusesAddress) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(tcp::endpoint(address, static_cast<unsigned short>(port_)), ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  // A client can vanish between the wait and the accept; a blocking accept would then hang and not
  // notice a stop.
  if (!ec) acceptor.non_blocking(true, ec);
  // With port 0 the system picks a free one, so the real number is read back before it is logged
  // and handed to discovery.
  if (!ec) port_ = acceptor.local_endpoint(ec).port();
  if (ec) {
    return Error::wrap("ошибка запуска TCP/TLS сервера на порту %d: %w", {std::to_string(port_)}, codeError(ec));
  }
  listener_ = std::move(listener);
  log(formatText("LAN Server запущен на порту %d. PIN-код: %s", {std::to_string(port_), pin_}));
  if (discovery_) {
    // Failed discovery does not fail the start: the TCP listener is already up without it.
    if (auto failed = discovery_->start(port_)) log(failed->message());
  }
  // Started last, because the loop and the connection threads it starts read `listener_` and
  // `pin_` without a lock.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return std::nullopt;
}

void Server::Stop() {
  std::lock_guard lifecycle(lifecycle_);
  // Only the first call does the work. The flag is set before the listener is woken, so the loop
  // finds it set on waking.
  if (stopping_.exchange(true)) return;
  if (listener_ && listener_->acceptor.is_open()) platform::wakeListener(listener_->acceptor.native_handle());
  if (discovery_) discovery_->stop();
  // The last reference may go on the accept thread itself, which then ends on its own.
  if (acceptThread_.joinable()) {
    if (acceptThread_.get_id() == std::this_thread::get_id()) {
      acceptThread_.detach();
    } else {
      acceptThread_.join();
    }
  }
  // The acceptor is closed but the listener is kept: connection threads may still be using its TLS
  // context.
  if (listener_) {
    ErrorCode ignored;
    listener_->acceptor.close(ignored);
  }
  connections_.closeAll();
  log("LAN Server остановлен.");
}

void Server::acceptLoop() {
  AcceptBackoff backoff;
  for (;;) {
    if (!platform::waitForConnection(listener_->acceptor.native_handle(), [this] { return stopping_.load(); })) return;
    tcp::socket socket(*listener_->io);
    ErrorCode ec;
    listener_->acceptor.accept(socket, ec);
    if (ec) {
      if (stopping_) return;
      // The client was gone before the accept; this is no failure, so it goes back to waiting
      // without a pause.
      if (ec == net::error::would_block || ec == net::error::try_again) continue;
      auto step = backoff.failed(ec.value(), Clock::now());
      if (step.log) log(formatText("Ошибка приема подключения: %v", {ec.message()}));
      // Sleeps in slices of at most 50 ms so that a stop is noticed soon: a wait of 120 ms becomes
      // about 50, 50 and 20.
      for (auto until = Clock::now() + step.wait; !stopping_ && Clock::now() < until;) {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(50)));
      }
      continue;
    }
    backoff.succeeded();
    // Past the cap the connection is closed at once: it has tried no PIN and counts as none.
    auto place = connections_.enter();
    // Going on to the next round destroys the local socket, which closes it.
    if (!place) continue;
    // The loop itself owns no reference to the server; the connection's thread needs one, and when
    // the last owner is gone there is nothing left to serve.
    auto self = weak_from_this().lock();
    if (!self) return;
    // Counted from the accept, so starting the thread and the TLS handshake use up the same
    // allowance as the PIN exchange.
    auto deadline = Clock::now() + options_.handshakeSilence;
    // A socket can only be moved; holding it and the place by shared pointer keeps the lambda
    // copyable.
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    std::shared_ptr<ConnectionList<TlsConnection>::Place> held(std::move(place));
    platform::DetachedThreads::start(threads_, [self = std::move(self), shared, deadline, held] {
      self->serve(std::move(*shared), deadline, *held);
      // While the server is surely alive: the place points into it.
      held->release();
    });
  }
}

// Takes one connection from TLS handshake to close, on its own thread. The silence deadline holds
// until the client is admitted, so an unproven peer cannot keep the thread by saying nothing.
void Server::serve(tcp::socket socket, Clock::time_point silenceDeadline, ConnectionList<TlsConnection>::Place& place) {
  auto connection = TlsConnection::accept(listener_->io, std::move(socket), listener_->tls, silenceDeadline);
  if (!connection) {
    diagnosticLine(formatText("Ошибка чтения первичности фрейма: %v", {connection.error().message()}));
    return;
  }
  (*connection)->setWriteSilence(options_.writeSilence);
  // The peer is still unproven here, so its frame is held to the smaller handshake limit.
  auto first = ReadFrame(**connection, kMaxHandshakeFrame);
  if (!first) diagnosticLine(formatText("Ошибка чтения первичности фрейма: %v", {first.error().message()}));
  auto clientName = first ? admit(**connection, first) : std::nullopt;
  if (clientName && connections_.admit(*connection)) {
    // An admitted client gives its place back at once, so long transfers do not use up the cap on
    // connections still shaking hands. The thread releases the place again at its end, so a second
    // release must do no harm.
    place.release();
    // Admitted clients may stay idle as long as they like.
    (*connection)->setReadDeadline(std::nullopt);
    ReceiverLog receiver(onLog_, *clientName, (*connection)->peerAddress());
    serveRequests(*connection, receiver);
  }
  (*connection)->close();
}

// Runs the handshake and returns the client's name once it has proven the PIN, or nothing, after
// which the caller closes the connection. `first` must hold a frame. Failures before the
// reservation are charged through `countWrong`, later ones through `wrongAttempt`, so that one try
// is not charged twice.
std::optional<std::string> Server::admit(TlsConnection& connection, const Result<Frame>& first) {
  std::string address = connection.peerIp();
  auto refuse = [&](const char* message) {
    connection.writeFrame(FrameType::FrameHandshakeResp, encodeRecord(HandshakeResp{false, message, ""}));
  };
  auto countWrong = [&] {
    if (auto why = lockout_.recordWrongPin(address)) log(*why);
  };
  // Comes first, so a locked-out address costs neither parsing nor a key exchange.
  if (!lockout_.admits(address)) {
    refuse(kLockedOutMessage);
    return std::nullopt;
  }
  if (first->type != FrameType::FrameHandshakeReq) {
    log("Неверный тип первичности рукопожатия.");
    countWrong();
    return std::nullopt;
  }
  auto request = decodeRecord<HandshakeReq>(first->payload);
  if (!request) {
    log("Ошибка парсинга рукопожатия.");
    countWrong();
    return std::nullopt;
  }
  if (request->Version != kProtocolVersion || request->PakeA.empty()) {
    // An older copy: it tests no PIN, so it costs no attempt.
    log(formatText("Отказ в подключении %s: другая версия Ferrywise", {connection.peerAddress()}));
    refuse(kHandshakeOtherVersion);
    return std::nullopt;
  }
  // The binding ties the exchange to this TLS connection: a confirmation computed over another one
  // does not match.
  auto binding = connection.channelBinding();
  auto exchange = pake::Exchange::start(pake::Role::B, pake::PinScalar(pin_), pake::kReceiverIdentity,
                                        pake::kSenderIdentity);
  // This failure is on the server's side, so it costs the client no attempt.
  if (!binding || !exchange) {
    log(formatText("Ошибка рукопожатия: %v", {(!binding ? binding.error() : exchange.error()).message()}));
    return std::nullopt;
  }
  auto share = decodeBase64(request->PakeA);
  // An undecodable share becomes an error too, so both cases are handled together below.
  auto confirmation = share ? exchange->finish(*share, *binding) : Result<pake::Confirmation>(Error(""));
  if (!confirmation) {
    log("Ошибка парсинга рукопожатия.");
    countWrong();
    return std::nullopt;
  }
  // Type 15 lets the other side test one guess: the attempt is taken before it goes out and given back only
  // when the other side proves the PIN.
  if (!lockout_.reserve(address)) {
    refuse(kLockedOutMessage);
    return std::nullopt;
  }
  auto wrongAttempt = [&] {
    if (auto why = lockout_.settleWrong(address)) log(*why);
  };
  HandshakePake pake{encodeBase64(exchange->share()), encodeBase64(confirmation->own)};
  // A returned value means failure. The frame may have reached the client all the same, so the
  // attempt stays spent.
  if (connection.writeFrame(FrameType::FrameHandshakePake, encodeRecord(pake))) {
    wrongAttempt();
    return std::nullopt;
  }
  auto reply = ReadFrame(connection, kMaxHandshakeFrame);
  std::optional<HandshakeConfirm> confirm;
  if (reply && reply->type == FrameType::FrameHandshakeConfirm) {
    if (auto decoded = decodeRecord<HandshakeConfirm>(reply->payload)) confirm = std::move(*decoded);
  }
  // Falling silent or sending something else counts as a wrong PIN: the client could already have
  // tested its guess against `ConfirmB`, and would otherwise try again for free.
  if (!confirm) {
    log(formatText("Клиент %s не завершил рукопожатие", {connection.peerAddress()}));
    wrongAttempt();
    return std::nullopt;
  }
  auto mac = decodeBase64(confirm->ConfirmA);
  if (!mac || !confirmation->peerConfirms(*mac)) {
    log(formatText("Отказ в подключении клиента %s: неверный PIN", {confirm->ClientName}));
    wrongAttempt();
    refuse(kHandshakeWrongPin);
    return std::nullopt;
  }
  // Settled before the answer goes out, so a write that fails now costs a proven client nothing.
  lockout_.settleRight(address);
  log(formatText("Успешная авторизация клиента: %s (%s)", {confirm->ClientName, connection.peerAddress()}));
  std::string home = platform_.environment ? platform_.environment->userProfile() : std::string();
  if (connection.writeFrame(FrameType::FrameHandshakeResp, encodeRecord(HandshakeResp{true, kHandshakeAccepted, home}))) {
    return std::nullopt;
  }
  return std::move(confirm->ClientName);
}

// Answers requests in turn until the connection ends, and records how it ended. Status and
// manifest pushes are written to the same connection from other threads, so frames must not be
// interleaved by the connection's writes.
void Server::serveRequests(const std::shared_ptr<TlsConnection>& connection, ReceiverLog& receiver) {
  // Stopping the server closes the connections and so breaks their reads; the flag keeps that from
  // being logged as a broken connection.
  auto broken = [&](std::string_view why) {
    receiver.left(stopping_ ? ReceiverLog::Ending::ServerStopped : ReceiverLog::Ending::Broken, why);
  };
  for (;;) {
    auto frame = ReadFrame(*connection, kMaxRequestFrame);
    if (!frame) {
      // An orderly close by the client is told from other read errors by its message text.
      if (!stopping_ && frame.error().message() == kConnectionClosed) {
        receiver.left(ReceiverLog::Ending::Left);
      } else {
        broken(frame.error().message());
      }
      return;
    }
    switch (frame->type) {
      case FrameType::FrameManifestReq:
        answerManifest(connection);
        break;
      case FrameType::FrameFileReq:
        // False means the connection is of no more use. A file refused with an error frame still
        // returns true, so the client can ask for the next one.
        if (!answerFile(*connection, frame->payload, receiver)) {
          // Mid-row the receiver went away or stopped reading; before one its request made no sense.
          if (receiver.inRow() && !stopping_) {
            receiver.left(ReceiverLog::Ending::Left);
          } else {
            broken("неверный запрос файла");
          }
          return;
        }
        receiver.answered();
        break;
      case FrameType::FrameStatusReq:
        sendOrDrop(*connection, FrameType::FrameStatusResp, encodeRecord(ScanStatusResp{scan_.status()}));
        break;
      default:
        broken("неожиданный запрос");
        return;
    }
  }
}

void Server::answerManifest(const std::shared_ptr<TlsConnection>& connection) {
  // A failed write drops the client, and the connection's next read ends the handler.
  std::string status = scan_.checkOrWait(connection);
  // The client is already on the waiting list here, so it gets the manifest later by push, without
  // asking again.
  if (status != kScanReady) {
    sendOrDrop(*connection, FrameType::FrameScanStatus, encodeRecord(ScanStatusResp{status}));
    log(formatText("[LAN-SERVER] Клиент запросил манифест, статус=%s. Ждём завершения скана.", {status}));
    return;
  }
  // One snapshot serves the whole answer, even if the selection is replaced meanwhile.
  auto data = selected();
  if (!data || data->data().FlatFiles.empty()) {
    log("[LAN-SERVER] Отправлен пустой манифест (данных нет)");
    sendOrDrop(*connection, FrameType::FrameManifestResp, encodeRecord(ManifestResp{}));
    return;
  }
  ManifestResp manifest = data->manifest();
  log(formatText("[LAN-SERVER] Отправка манифеста клиенту: файлов %d, объем %d байт",
                 {std::to_string(manifest.Files.size()), std::to_string(manifest.TotalBytes)}));
  std::string json = encodeRecord(manifest);
  auto compressed = CompressGzipData(json);
  // If compression fails the plain JSON goes out instead; the frame type tells the receiver which
  // form it gets.
  if (compressed) {
    sendOrDrop(*connection, FrameType::FrameManifestRespGzip, *compressed);
  } else {
    sendOrDrop(*connection, FrameType::FrameManifestResp, json);
  }
}

// Set the selection before announcing the ready status, because the push that follows sends
// whatever is selected at that time.
void Server::SetSelectedItems(std::map<std::string, std::string> flatFiles, std::string sourceUser,
                              std::string targetSystemJson, KeyExporter exportKey,
                              std::shared_ptr<const scanner::LeaveOut> leaveOut) {
  auto data = std::make_shared<const ServedItems>(
      ServerDataPayload{std::move(sourceUser), std::move(flatFiles), std::move(targetSystemJson), std::move(exportKey),
                        std::move(leaveOut)},
      *platform_.files);
  // Swaps the whole object: requests under way keep the old one alive through their own pointer.
  std::atomic_store(&selected_, std::move(data));
}

std::string Server::GetScanStatus() const { return scan_.status(); }

// Only scanning and ready are passed on to waiting clients; any other status is just stored and
// logged. Clients stay on the list after being told, so one that waits through scanning and then
// ready hears of both, and a later ready pushes again.
void Server::SetScanStatus(const std::string& status) {
  auto waiting = scan_.set(status);
  log(formatText("[LAN-SERVER] Статус сканирования: %s", {status}));
  if (waiting.empty()) return;
  if (status == kScanReady) {
    log("[LAN-SERVER] Клиент подключён, пушим манифест...");
    // This throws unless a shared pointer owns the server, as `NewServer` arranges.
    auto self = shared_from_this();
    // Listing and compressing a large selection can take long, so this is done away from the
    // caller's thread.
    platform::DetachedThreads::start(threads_, [self, waiting] { self->push(waiting); });
  } else if (status == kScanScanning) {
    sendToEach(waiting, FrameType::FrameScanStatus,
               std::make_shared<const std::string>(encodeRecord(ScanStatusResp{kScanScanning})), false);
  }
}

void Server::push(const std::vector<std::shared_ptr<TlsConnection>>& connections) {
  auto data = selected();
  if (!data || data->data().FlatFiles.empty()) return;
  // Listed and compressed once for all clients. Unlike an answer to a request, a push has no plain
  // form to fall back on.
  auto compressed = CompressGzipData(encodeRecord(data->manifest()));
  if (!compressed) {
    log(formatText("[LAN-SERVER] Ошибка пуша манифеста: %v", {compressed.error().message()}));
    return;
  }
  sendToEach(connections, FrameType::FrameManifestPush, std::make_shared<const std::string>(std::move(*compressed)),
             true);
}

// Gives each client a thread of its own, so one that reads slowly does not hold up the others. The
// threads share one payload, and `self` keeps the server alive until they are done.
void Server::sendToEach(const std::vector<std::shared_ptr<TlsConnection>>& connections, FrameType type,
                        std::shared_ptr<const std::string> payload, bool logPush) {
  auto self = shared_from_this();
  for (const auto& connection : connections) {
    auto send = [self, connection, type, payload, logPush] {
      auto failed = sendOrDrop(*connection, type, *payload);
      if (!logPush) return;
      if (failed) {
        self->log(formatText("[LAN-SERVER] Ошибка пуша манифеста: %v", {failed->message()}));
      } else {
        self->log("[LAN-SERVER] Манифест пушнут клиенту.");
      }
    };
    // Without a thread of its own the client is dropped rather than written to here.
    if (!platform::DetachedThreads::start(threads_, send)) connection->close();
  }
}

bool Server::answerFile(TlsConnection& connection, const std::string& payload, ReceiverLog& receiver) {
  auto request = decodeRecord<FileReqPayload>(payload);
  if (!request) return false;
  receiver.asked(request->RelPath);
  // Held until the method returns, because `row` points into it and a new selection may replace it
  // during a long transfer.
  auto data = selected();
  const FileItemMetaData* row = data ? data->find(request->RelPath) : nullptr;
  // `writeFrame` returns an error or nothing, so the negation reads as "the client can still be
  // served".
  if (!row) return !connection.writeFrame(FrameType::FrameError, "файл не найден");
  if (row->IsDir) return !connection.writeFrame(FrameType::FrameError, "папка передаётся своими файлами");
  // Tested after the lookup, so only keys that are rows of the selection can be exported. A row
  // "Registry:HKCU\Software" passes on "HKCU\Software".
  if (row->RelPath.starts_with(kRegistryPrefix)) {
    return sendRegistryExport(connection, *data, row->RelPath.substr(std::string_view(kRegistryPrefix).size()),
                              receiver);
  }
  return sendFile(connection, row->AbsPath, receiver, data->opensThroughLink(*row));
}

bool Server::sendRegistryExport(TlsConnection& connection, const ServedItems& items, const std::string& keyPath,
                                ReceiverLog& receiver) {
  const KeyExporter& exportKey = items.data().ExportKey;
  if (!exportKey) return !connection.writeFrame(FrameType::FrameError, "раздел реестра не раздаётся");
  // Each request gets a folder of its own, so simultaneous exports do not collide on the fixed
  // file name.
  auto folder = platform_.store->createPrivateDirectory(platform_.environment->tempDirectory(), "FerrywiseLANExport_");
  if (!folder) return !connection.writeFrame(FrameType::FrameError, folder.error().message());
  std::string file = platform::joinPath(*folder, "key.reg");
  Status exported;
  {
    // Exports run one at a time, but the lock ends before sending, so a slow client does not block
    // another's export.
    std::lock_guard guard(exportLock_);
    exported = exportKey(keyPath, file);
  }
  // The outcome is kept rather than returned at once, so that the temporary file and folder are
  // removed even when the client has gone.
  bool alive =
      exported ? !connection.writeFrame(FrameType::FrameError, exported->message()) : sendFile(connection, file, receiver);
  (void)platform_.store->remove(file);
  (void)platform_.store->remove(*folder);
  return alive;
}

// Sends the file as chunks followed by an end frame, and returns false only when a write fails. A
// file that cannot be opened or read is answered with an error frame, and the connection goes on.
bool Server::sendFile(TlsConnection& connection, const std::string& path, ReceiverLog& receiver, bool throughLink) {
  auto file = throughLink ? platform_.store->openRead(path) : platform_.store->openReadNoFollow(path);
  if (!file) return !connection.writeFrame(FrameType::FrameError, file.error().message());
  // Room for the frame's header before the data: each chunk goes out as one write.
  std::vector<char> frame(kFrameHeaderSize + kFileChunkSize);
  std::span<char> buffer(frame.data() + kFrameHeaderSize, kFileChunkSize);
  for (;;) {
    // Whole blocks, so that only the last chunk of a file is short.
    size_t filled = 0;
    bool end = false;
    // A read may return less than asked, so it repeats until the block is full or the file ends.
    // With blocks of 10 bytes, a file of 25 goes out as 10, 10 and 5.
    while (filled < buffer.size()) {
      auto got = (*file)->read(buffer.subspan(filled));
      // An error halfway takes the place of the end frame, so the receiver can tell the chunks it
      // has are not the whole file.
      if (!got) return !connection.writeFrame(FrameType::FrameError, got.error().message());
      if (*got == 0) {
        end = true;
        break;
      }
      filled += *got;
    }
    // Nothing is left to send for an empty file, or when the size is an exact multiple of the
    // block: 20 bytes go out as 10 and 10, then only the end frame.
    if (filled > 0 &&
        connection.writeFrameInPlace(FrameType::FrameFileChunk, std::span<char>(frame.data(), kFrameHeaderSize + filled))) {
      return false;
    }
    receiver.sent(static_cast<int64_t>(filled));
    if (end) break;
  }
  // The file counts as sent whole only once its end frame is out.
  if (connection.writeFrame(FrameType::FrameFileEnd, {})) return false;
  receiver.sentWhole();
  return true;
}

}  // namespace ferrywise::nettransfer
