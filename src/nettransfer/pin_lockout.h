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

// An attempt is reserved before its guess can be tested and counts against the limits until it is settled,
// so however many handshakes run at once, no more guesses are tested than the limits allow.
class PinLockout {
 public:
  bool admits(std::string_view address) const;
  // Takes one attempt for `address`; false when it, or everyone, is locked out, attempts under way included.
  bool reserve(std::string_view address);
  // A reserved attempt that proved the PIN: it no longer counts.
  void settleRight(std::string_view address);
  // A reserved attempt that failed; as recordWrongPin.
  std::optional<std::string> settleWrong(std::string_view address);
  // Counts a wrong PIN from `address`; the log line that explains a lock, the first time that lock engages.
  std::optional<std::string> recordWrongPin(std::string_view address);

 private:
  struct Count {
    int wrong = 0;
    int pending = 0;
  };
  bool admitsLocked(std::string_view address) const;
  std::optional<std::string> countWrongLocked(std::string_view address);

  mutable std::mutex lock_;
  std::map<std::string, Count, std::less<>> byAddress_;
  Count inAll_;
};

}  // namespace ferrywise::nettransfer
