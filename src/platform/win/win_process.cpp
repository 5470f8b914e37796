/*
 * Starts child processes, collects their output and opens documents through the shell. A launch
 * goes through spawn, which resolves the program with findProgram and hands the child only its
 * standard handles. From there run reads a pipe to its end, waits and decodes the bytes, while
 * start discards the output and returns a WinChild to poll or stop. Process handles are owned by
 * Handle, so an early return closes them.
 */
#include "platform/win/win_process.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "base/utf16.h"
#include "platform/command_line.h"
#include "platform/win/wide_path.h"
#include "platform/win/win_error.h"
#include "platform/win/win_handle.h"
#include "platform/win_path.h"

namespace ferrywise::platform::win {
namespace {

// An empty text counts as UTF-8; the first sequence nextUtf8 rejects ends the scan.
bool isUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (!nextUtf8(text, pos)) return false;
  }
  return true;
}

// A missing path and a folder both give false, so a folder named like the program does not end the
// search in findProgram.
bool isFile(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Frees a thread attribute list on every way out.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    // Called without a buffer, this fails by design and only reports in `size` how many bytes the
    // list needs.
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    // A null list_ tells the caller that setup failed, and keeps the destructor from deleting a
    // list that was never initialized.
    if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  // A copy would delete the same list a second time and point into the other object's buffer.
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<unsigned char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

struct Started {
  Handle process;
};

// Starts `program` with its standard output and error on `output` (NUL when null). Only the handles the child
// needs are inherited, named one by one, so that a pipe of another launch running meanwhile stays closed to it
// and that launch sees its end of file.
Result<Started> spawn(const std::string& program, const std::vector<std::string>& arguments, HANDLE output) {
  // The resolved path goes to CreateProcessW as the application name, so Windows does no search of
  // its own.
  auto found = findProgram(program);
  if (!found) return found.error();
  std::wstring application = toWide(*found);
  std::wstring commandLine = toWide(buildCommandLine(*found, arguments));

  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  Handle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0,
                           nullptr));
  if (!input) return lastWin32Error("NUL");
  // Declared outside the `if` because the NUL handle must stay open until CreateProcessW has
  // passed it on.
  Handle discard;
  if (!output) {
    discard = Handle(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, 0, nullptr));
    if (!discard) return lastWin32Error("NUL");
    output = discard.get();
  }

  // The attribute list keeps a pointer to this array, not a copy, so the array is declared first
  // and outlives the list. Both handles must be inheritable, or CreateProcessW refuses them.
  HANDLE inherited[] = {input.get(), output};
  AttributeList attributes(1);
  if (!attributes.get() ||
      !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                 nullptr, nullptr)) {
    return lastWin32Error(program);
  }
  STARTUPINFOEXW startup{};
  // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT calls for; with the
  // plain size the attribute list would not be accepted.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = output;
  startup.lpAttributeList = attributes.get();

  PROCESS_INFORMATION info{};
  // Inheritance must be TRUE for the handle list to work; the list then narrows it. The command
  // line is passed as writable data because CreateProcessW may modify it.
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    return lastWin32Error(program);
  }
  // The thread handle is not needed, and closing it does not affect the running child.
  CloseHandle(info.hThread);
  return Started{Handle(info.hProcess)};
}

// Meaningful only after the process has ended. Codes above 0x7FFFFFFF turn negative: 0xC0000005
// becomes -1073741819. A failed query gives -1.
int exitCodeOf(HANDLE process) {
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

// Destroying this object closes the handle but leaves the child running; stopping it takes
// terminate().
class WinChild final : public ChildProcess {
 public:
  explicit WinChild(Handle process) : process_(std::move(process)) {}

  // A zero timeout makes this a poll that returns at once.
  bool finished() override { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }

  // Windows has no request to end that every program hears; the child is stopped outright.
  void terminate() override {
    if (finished()) return;
    TerminateProcess(process_.get(), 1);
    // TerminateProcess only begins the ending, so the wait keeps the caller from going on while
    // the child still holds its files.
    WaitForSingleObject(process_.get(), INFINITE);
  }

 private:
  Handle process_;
};

}  // namespace

// Looks in the system folder first and then in the PATH folders in order; the first match wins.
Result<std::string> findProgram(const std::string& program) {
  if (program.empty()) return win32Error(program, ERROR_FILE_NOT_FOUND);
  // A name with a separator or colon is taken as a path and returned unchecked; if nothing is
  // there, CreateProcessW reports it.
  if (program.find_first_of("\\/:") != std::string::npos) return program;
  std::wstring name = toWide(program);
  bool hasExtension = program.find('.') != std::string::npos;

  std::vector<std::wstring> folders;
  wchar_t system[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length > 0 && length < MAX_PATH) folders.emplace_back(system, length);
  std::wstring path(4096, L'\0');
  DWORD pathLength = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  // When the buffer is too small, the call returns the needed size including the final null. A
  // PATH of 5000 characters gives 5001 here, and the second call then returns 5000.
  if (pathLength >= path.size()) {
    path.resize(pathLength);
    pathLength = GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size()));
  }
  // Cuts off the unused tail; an unset PATH, or one that grew between the two calls, becomes
  // empty.
  path.resize(pathLength < path.size() ? pathLength : 0);
  // For "A;B" the positions are 0 and 2, then 4 ends the loop. Empty entries are dropped, as the
  // back() below needs at least one character.
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find(L';', pos);
    if (end == std::wstring::npos) end = path.size();
    std::wstring folder = path.substr(pos, end - pos);
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    if (!folder.empty()) folders.push_back(std::move(folder));
    pos = end + 1;
  }
  for (auto& folder : folders) {
    if (folder.back() != L'\\') folder += L'\\';
    std::wstring candidate = folder + name;
    if (isFile(candidate)) return fromWide(candidate);
    // "reg" is tried as it stands and then as "reg.exe"; a name with any dot in it is tried only
    // as given.
    if (!hasExtension && isFile(candidate + L".exe")) return fromWide(candidate + L".exe");
  }
  return win32Error(program, ERROR_FILE_NOT_FOUND);
}

// Tries UTF-16 with a byte order mark, then UTF-8, then `codePage`. UTF-8 precedes the code page
// because that conversion accepts nearly any bytes and would garble it.
std::string decodeConsoleOutput(std::string_view bytes, unsigned codePage) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::wstring units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      // Low byte first: 41 04 gives 0x0441. An odd last byte is dropped by the loop's bound.
      units += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    }
    return fromWide(units);
  }
  // Plain ASCII and empty output also leave here, so the conversion below never gets a length of
  // zero, which it rejects.
  if (isUtf8(bytes)) return std::string(bytes);
  int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return std::string(bytes);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return fromWide(wide);
}

Result<ProcessOutcome> WinProcessLauncher::run(const std::string& program,
                                               const std::vector<std::string>& arguments) const {
  // The write end is made inheritable only for the child; the read end stays this process's own.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE rawRead = nullptr;
  HANDLE rawWrite = nullptr;
  if (!CreatePipe(&rawRead, &rawWrite, &inheritable, 0)) return lastWin32Error(program);
  Handle readEnd(rawRead);
  Handle writeEnd(rawWrite);
  // The pipe was created with both ends inheritable, so the read end has to be taken back.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  auto started = spawn(program, arguments, writeEnd.get());
  // Only the child holds the write end now, so the reads below end when it does.
  writeEnd.reset();
  if (!started) return started.error();

  std::string bytes;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    // Reading comes before the wait: a child that fills the pipe would block on writing and never
    // end. ReadFile fails once the last write end is closed, which is the normal way out.
    if (!::ReadFile(readEnd.get(), buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    bytes.append(buffer, got);
  }
  WaitForSingleObject(started->process.get(), INFINITE);
  ProcessOutcome outcome;
  outcome.exitStatus = exitCodeOf(started->process.get());
  outcome.output = decodeConsoleOutput(bytes, GetOEMCP());
  return outcome;
}

Result<std::unique_ptr<ChildProcess>> WinProcessLauncher::start(const std::string& program,
                                                                const std::vector<std::string>& arguments) const {
  // A null output sends both of the child's streams to NUL, so it cannot block on a pipe nobody
  // reads.
  auto started = spawn(program, arguments, nullptr);
  if (!started) return started.error();
  return std::unique_ptr<ChildProcess>(std::make_unique<WinChild>(std::move(started->process)));
}

Result<ProcessOutcome> WinTaskList::run(const std::vector<std::string>& arguments) const {
  // As a bare name, this is looked up in the system folder before PATH.
  return launcher_->run("tasklist.exe", arguments);
}

Status ShellDocumentOpener::open(const std::string& path) const {
  auto full = systemPath(path);
  if (!full) return Error::wrap("не удается открыть %s: %w", {path}, full.error());
  DWORD attributes = GetFileAttributesW(full->c_str());
  // Checked before the shell is asked, so a missing file is reported with its own error. The inner
  // error gets no path because the wrapping message already names it.
  if (attributes == INVALID_FILE_ATTRIBUTES) return Error::wrap("не удается открыть %s: %w", {path}, lastWin32Error(""));
  // The shell takes the plain form; handlers are often given the path on their command line as it is.
  std::wstring file = withoutExtendedPrefix(*full);

  // Handlers may be COM objects; the shell asks for an apartment on the calling thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // No dialog of the shell's own: the caller reports the failure. NOASYNC: this thread may end right after.
  request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  request.lpVerb = L"open";
  request.lpFile = file.c_str();
  request.nShow = SW_SHOWNORMAL;
  BOOL opened = ShellExecuteExW(&request);
  // Read before CoUninitialize, which may overwrite the thread's last error.
  DWORD code = opened ? ERROR_SUCCESS : GetLastError();
  // Success includes S_FALSE, for a thread already initialized this way, and that too needs its
  // matching call. A thread in another apartment mode gets a failure, which must not be balanced.
  if (SUCCEEDED(com)) CoUninitialize();
  if (opened) return std::nullopt;
  if (code == ERROR_NO_ASSOCIATION) {
    return Error::wrap("не удается открыть %s: %w", {path},
                       Error("не найдена программа для открытия файлов этого типа", ErrorKind::NotFound,
                             static_cast<int>(code)));
  }
  return Error::wrap("не удается открыть %s: %w", {path}, win32Error("", code));
}

}  // namespace ferrywise::platform::win
