#include "nettransfer/receiver_log.h"

#include "base/error.h"

namespace ferrywise::nettransfer {
namespace {

constexpr std::chrono::seconds kProgressEvery{1};
// The name is the receiver's own text: a line stays readable whatever it sent.
constexpr size_t kMaxNameBytes = 64;

std::string cutName(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  size_t end = kMaxNameBytes;
  // Not inside a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end)) + "…";
}

}  // namespace

ReceiverLog::ReceiverLog(Line line, std::string_view clientName, std::string_view address, Now now)
    : line_(std::move(line)), now_(std::move(now)), lastLine_(now_()) {
  who_ = clientName.empty() ? std::string(address) : cutName(clientName) + " (" + std::string(address) + ")";
  line_("[LAN-SERVER] Получатель подключился: " + who_);
}

void ReceiverLog::asked(std::string_view relPath) { current_ = relPath; }

void ReceiverLog::sent(int64_t bytes) {
  bytes_ += bytes;
  progress();
}

void ReceiverLog::sentWhole() {
  ++rows_;
  progress();
}

std::string ReceiverLog::counts() const {
  return formatText("передано файлов %d, %d байт", {std::to_string(rows_), std::to_string(bytes_)});
}

void ReceiverLog::progress() {
  auto now = now_();
  if (now - lastLine_ < kProgressEvery) return;
  if (rows_ == loggedRows_ && bytes_ == loggedBytes_) return;
  lastLine_ = now;
  loggedRows_ = rows_;
  loggedBytes_ = bytes_;
  line_(formatText("[LAN-SERVER] Получатель %s: %s", {who_, counts()}));
}

void ReceiverLog::left(Ending ending, std::string_view why) {
  std::string cut = current_.empty() ? std::string() : formatText(", файл %s не передан целиком", {current_});
  switch (ending) {
    case Ending::Left:
      if (current_.empty()) {
        line_(formatText("[LAN-SERVER] Получатель %s отключился, все запрошенное передано: %s", {who_, counts()}));
      } else {
        line_(formatText("[LAN-SERVER] Получатель %s отключился, не дождавшись конца файла %s: %s",
                         {who_, current_, counts()}));
      }
      return;
    case Ending::ServerStopped:
      line_(formatText("[LAN-SERVER] Соединение с получателем %s закрыто остановкой сервера%s: %s",
                       {who_, cut, counts()}));
      return;
    case Ending::Broken:
      line_(formatText("[LAN-SERVER] Связь с получателем %s прервана (%s)%s: %s", {who_, why, cut, counts()}));
      return;
  }
}

}  // namespace ferrywise::nettransfer
