// Wrong PINs end the guessing: six digits fall to a patient client otherwise. Counts live as long as the
// server, whose restart brings a new PIN.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ferrywise::nettransfer {

inline constexpr int kWrongPinsPerAddress = 5;
inline constexpr int kWrongPinsInAll = 20;

inline constexpr const char* kLockedOutMessage = "Слишком много неверных PIN-кодов: подключение запрещено";

class PinLockout {
 public:
  bool admits(std::string_view address) const;
  // Counts a wrong PIN from `address`; the log line that explains a lock, the first time that lock engages.
  std::optional<std::string> recordWrongPin(std::string_view address);

 private:
  mutable std::mutex lock_;
  std::map<std::string, int, std::less<>> byAddress_;
  int inAll_ = 0;
};

}  // namespace ferrywise::nettransfer
