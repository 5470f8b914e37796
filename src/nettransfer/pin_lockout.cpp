#include "nettransfer/pin_lockout.h"

#include "base/error.h"

namespace ferrywise::nettransfer {

bool PinLockout::admits(std::string_view address) const {
  std::lock_guard guard(lock_);
  return admitsLocked(address);
}

bool PinLockout::admitsLocked(std::string_view address) const {
  if (inAll_.wrong + inAll_.pending >= kWrongPinsInAll) return false;
  auto it = byAddress_.find(address);
  return it == byAddress_.end() || it->second.wrong + it->second.pending < kWrongPinsPerAddress;
}

bool PinLockout::reserve(std::string_view address) {
  std::lock_guard guard(lock_);
  if (!admitsLocked(address)) return false;
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) it = byAddress_.emplace(std::string(address), Count{}).first;
  ++it->second.pending;
  ++inAll_.pending;
  return true;
}

void PinLockout::settleRight(std::string_view address) {
  std::lock_guard guard(lock_);
  auto it = byAddress_.find(address);
  if (it == byAddress_.end() || it->second.pending == 0) return;
  --it->second.pending;
  --inAll_.pending;
}

std::optional<std::string> PinLockout::settleWrong(std::string_view address) {
  std::lock_guard guard(lock_);
  auto it = byAddress_.find(address);
  if (it != byAddress_.end() && it->second.pending > 0) {
    --it->second.pending;
    --inAll_.pending;
  }
  return countWrongLocked(address);
}

std::optional<std::string> PinLockout::recordWrongPin(std::string_view address) {
  std::lock_guard guard(lock_);
  return countWrongLocked(address);
}

std::optional<std::string> PinLockout::countWrongLocked(std::string_view address) {
  int inAll = ++inAll_.wrong;
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) it = byAddress_.emplace(std::string(address), Count{}).first;
  int fromAddress = ++it->second.wrong;
  if (inAll == kWrongPinsInAll) {
    return formatText("Введено %d неверных PIN-кодов: сервер больше не принимает подключений. Если это были не вы, "
                      "кто-то в сети подбирает PIN-код; перезапустите сервер, чтобы получить новый PIN-код",
                      {std::to_string(kWrongPinsInAll)});
  }
  if (fromAddress == kWrongPinsPerAddress && inAll < kWrongPinsInAll) {
    return formatText("С адреса %s введено %d неверных PIN-кодов: подключения с него отклоняются. Если это ваш "
                      "компьютер, перезапустите сервер, чтобы получить новый PIN-код",
                      {it->first, std::to_string(kWrongPinsPerAddress)});
  }
  return std::nullopt;
}

}  // namespace ferrywise::nettransfer
