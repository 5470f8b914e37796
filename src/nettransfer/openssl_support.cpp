/*
 * Reports OpenSSL failures as error values and draws random bytes through OpenSSL.
 */
#include "nettransfer/openssl_support.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

namespace ferrywise::nettransfer {

Error opensslError(std::string_view what) {
  // Read before the queue is emptied; emptying it keeps an old reason from being attached to a
  // later failure.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(what));
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  return Error(formatText("%s: %s", {what, reason}));
}

Status systemRandomBytes(std::span<unsigned char> buffer) {
  // RAND_bytes counts in int, so the size is checked before the cast.
  if (buffer.size() > INT_MAX || RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
    return opensslError("ошибка генератора случайных чисел");
  }
  return std::nullopt;
}

}  // namespace ferrywise::nettransfer
