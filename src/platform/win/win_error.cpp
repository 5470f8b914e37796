/*
 * Turns Win32 error codes into Error values that carry a message, a kind to branch on and the code
 * itself. win32Error joins two independent tables, describeWin32 for the words and kindOfWin32 for
 * the kind, and lastWin32Error feeds it the calling thread's last error. A code new to the program
 * has to be considered in both tables: absent from one, it gets the system's wording, absent from
 * the other, the kind Other.
 */
#include "platform/win/win_error.h"

#include <windows.h>

#include "platform/win/wide_path.h"

namespace ferrywise::platform::win {
namespace {

// Not every MinGW header names it.
constexpr DWORD kDiskQuotaExceeded = 1295;

// The system's own words for codes without a text here; English under Wine, the user's language on Windows.
std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to its own allocation in `buffer`, hence
  // the cast of the address and the LocalFree below. Inserts are ignored because no arguments are
  // supplied for them.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = fromWide(std::wstring_view(buffer, length));
  if (buffer) LocalFree(buffer);
  // System messages usually end in a full stop and blanks, which would look wrong inside the
  // parentheses describeWin32 adds.
  while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

ErrorKind kindOfWin32(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    // Kind and text part ways here: callers branch on NotFound, while the message says that the
    // path is not a folder.
    case ERROR_DIRECTORY:
    case ERROR_NOT_READY: return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_WRITE_PROTECT: return ErrorKind::AccessDenied;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY: return ErrorKind::AlreadyExists;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE: return ErrorKind::NoSpace;
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED: return ErrorKind::Cancelled;
    // Some codes with their own text still land here, such as ERROR_INVALID_NAME and ERROR_CRC.
    default: return ErrorKind::Other;
  }
}

std::string describeWin32(uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return "не удается найти указанный файл или папку";
    case ERROR_NOT_READY: return "устройство не готово";
    case ERROR_DIRECTORY: return "путь не является папкой";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD: return "отказано в доступе";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "файл занят другим процессом";
    case ERROR_WRITE_PROTECT: return "диск доступен только для чтения";
    case ERROR_CANT_RESOLVE_FILENAME: return "слишком много уровней символических ссылок";
    case ERROR_FILENAME_EXCED_RANGE: return "слишком длинное имя файла";
    case ERROR_INVALID_NAME: return "недопустимое имя файла";
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_IO_DEVICE: return "ошибка ввода-вывода";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return "файл уже существует";
    case ERROR_DIR_NOT_EMPTY: return "папка не пуста";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "недостаточно места на диске";
    case kDiskQuotaExceeded: return "превышена квота на диске";
    case ERROR_FILE_TOO_LARGE: return "файл слишком велик";
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED: return "операция отменена";
    default: {
      std::string text = "системная ошибка " + std::to_string(code);
      std::string system = systemMessage(code);
      // The number stays in the message even when the system has no words for the code.
      return system.empty() ? text : text + " (" + system + ")";
    }
  }
}

Error win32Error(std::string_view subject, uint32_t code) {
  // Subject "C:\a" with code 5 gives "C:\a: отказано в доступе" and the kind AccessDenied.
  std::string message = subject.empty() ? describeWin32(code) : std::string(subject) + ": " + describeWin32(code);
  return Error(std::move(message), kindOfWin32(code), static_cast<int>(code));
}

Error lastWin32Error(std::string_view subject) {
  // Describing an unlisted code calls FormatMessageW, which may replace the last error, so the
  // code is saved first. Callers likewise must make no other system call between the failure and
  // this one.
  DWORD code = GetLastError();
  return win32Error(subject, code);
}

}  // namespace ferrywise::platform::win
