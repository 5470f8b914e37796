/*
 * Counts wrong PINs for each address and for all addresses together, and turns an address away
 * once either count reaches its limit. One mutex guards both counts, which only grow. Asking and
 * recording lock separately, so attempts that overlap can push a count past its limit.
 */
#include "nettransfer/pin_lockout.h"

#include "base/error.h"

namespace ferrywise::nettransfer {

bool PinLockout::admits(std::string_view address) const {
  std::lock_guard guard(lock_);
  if (inAll_ >= kWrongPinsInAll) return false;
  auto it = byAddress_.find(address);
  return it == byAddress_.end() || it->second < kWrongPinsPerAddress;
}

std::optional<std::string> PinLockout::recordWrongPin(std::string_view address) {
  std::lock_guard guard(lock_);
  int inAll = ++inAll_;
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) it = byAddress_.emplace(std::string(address), 0).first;
  int fromAddress = ++it->second;
  // Equality, not >=, so the line comes once even when the count goes on to 21.
  if (inAll == kWrongPinsInAll) {
    return formatText("Введено %d неверных PIN-кодов: сервер больше не принимает подключений. Если это были не вы, "
                      "кто-то в сети подбирает PIN-код; перезапустите сервер, чтобы получить новый PIN-код",
                      {std::to_string(kWrongPinsInAll)});
  }
  // Once the total has locked everyone out, a line about a single address would add nothing.
  if (fromAddress == kWrongPinsPerAddress && inAll < kWrongPinsInAll) {
    return formatText("С адреса %s введено %d неверных PIN-кодов: подключения с него отклоняются. Если это ваш "
                      "компьютер, перезапустите сервер, чтобы получить новый PIN-код",
                      {it->first, std::to_string(kWrongPinsPerAddress)});
  }
  return std::nullopt;
}

}  // namespace ferrywise::nettransfer
