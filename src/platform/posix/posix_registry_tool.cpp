/*
 * Carries out the load, unload, export and import commands of reg.exe on hive files. Load and
 * unload only change the mount table; export and import turn a key name into a hive file and a
 * path inside it, and look up HKEY_USERS names in that same table, so such a hive must be loaded
 * first. Export walks the hive into a script and writes it as text, while import parses a text and
 * applies its operations through one editor per hive. Failures come back as exit status 1 with a
 * text, and new files are prepared aside before they take their final names.
 */
#include "platform/posix/posix_registry_tool.h"

#include <fcntl.h>
#include <hivex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "platform/posix/hive_writer.h"
#include "platform/posix/write_fully.h"
#include "regtext/reg_text.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "platform/posix/hivex_handle.h"

namespace ferrywise::platform::posix {
namespace {

// reg.exe's own texts; callers go by the exit status, the text is for people.
constexpr const char* kSuccess = "The operation completed successfully.\r\n";
constexpr const char* kFileNotFound = "ERROR: The system cannot find the file specified.\r\n";
constexpr const char* kAccessDenied = "ERROR: Access is denied.\r\n";
// The answer of load to any open failure other than a missing file or denied access.
constexpr const char* kNotAHive =
    "ERROR: The system has attempted to load or restore a file into the registry, but the specified file is "
    "not in a registry file format.\r\n";
// Load gives this when the mount name is already taken.
constexpr const char* kNameTaken =
    "ERROR: The process cannot access the file because it is being used by another process.\r\n";
constexpr const char* kKeyNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
// Used by export when the output path cannot be made absolute or its folder is missing.
constexpr const char* kPathNotFound = "ERROR: The system cannot find the path specified.\r\n";
constexpr const char* kHiveCorrupt = "ERROR: The configuration registry database is corrupt.\r\n";
constexpr const char* kFileExists =
    "ERROR: The file exists and /y was not given; it is left as it is.\r\n";

ProcessOutcome outcome(int status, std::string text) { return ProcessOutcome{status, std::move(text)}; }

ProcessOutcome invalidSyntax(const std::string& usage) {
  return outcome(1, "ERROR: Invalid syntax.\r\nType \"" + usage + " /?\" for usage.\r\n");
}

ProcessOutcome invalidKeyName(const std::string& usage) {
  return outcome(1, "ERROR: Invalid key name.\r\nType \"" + usage + " /?\" for usage.\r\n");
}

// The mount name of "HKU\<name>" or "HKEY_USERS\<name>"; none for any other key, deeper keys included.
std::optional<std::string> mountName(std::string_view key) {
  size_t slash = key.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view root = key.substr(0, slash);
  std::string_view name = key.substr(slash + 1);
  if (!equalFold(root, "HKU") && !equalFold(root, "HKEY_USERS")) return std::nullopt;
  // "HKU\Old" gives "Old". "HKU\" has an empty name and "HKU\Old\Software" goes deeper than a
  // mount, so both give none.
  if (name.empty() || name.find('\\') != std::string_view::npos) return std::nullopt;
  return std::string(name);
}

// Two kinds of error get the fixed texts of reg.exe; the others carry their own message behind the
// "ERROR: " prefix.
ProcessOutcome failureFor(const Error& error) {
  switch (error.kind()) {
    case ErrorKind::NotFound: return outcome(1, kFileNotFound);
    case ErrorKind::AccessDenied: return outcome(1, kAccessDenied);
    default: return outcome(1, "ERROR: " + error.message() + "\r\n");
  }
}

ProcessOutcome failureText(std::string_view text) { return outcome(1, "ERROR: " + std::string(text) + "\r\n"); }

enum class Root { CurrentUser, Users, LocalMachine, Elsewhere };

// A key name split into its root and the elements below it.
struct KeyName {
  Root root = Root::Elsewhere;
  // These are views into the text given to parseKeyName, which must outlive this value.
  std::vector<std::string_view> elements;
};

// None when `key` is not a registry key name at all. Files name roots in full; reg.exe's arguments may
// also use the short forms. Roots this stand-in has no hive for are Elsewhere.
std::optional<KeyName> parseKeyName(std::string_view key, bool abbreviations) {
  KeyName name;
  size_t pos = 0;
  std::string_view root;
  bool first = true;
  // The bound is inclusive so that a trailing backslash yields one more, empty element and is
  // refused. In "HKCU\A\", 7 characters long, `pos` reaches 7 after "A" and the next element is
  // empty; in "HKCU\A" it also reaches 7, but the size is 6 and the loop ends. An empty key is
  // refused in the first round.
  while (pos <= key.size()) {
    size_t end = key.find('\\', pos);
    if (end == std::string_view::npos) end = key.size();
    std::string_view element = key.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty()) return std::nullopt;
    if (first) {
      root = element;
      first = false;
    } else {
      name.elements.push_back(element);
    }
  }
  auto is = [&](std::string_view full, std::string_view shortName) {
    return equalFold(root, full) || (abbreviations && equalFold(root, shortName));
  };
  if (is("HKEY_CURRENT_USER", "HKCU")) {
    name.root = Root::CurrentUser;
  } else if (is("HKEY_USERS", "HKU")) {
    name.root = Root::Users;
  } else if (is("HKEY_LOCAL_MACHINE", "HKLM")) {
    name.root = Root::LocalMachine;
  } else if (is("HKEY_CLASSES_ROOT", "HKCR") || is("HKEY_CURRENT_CONFIG", "HKCC")) {
    // These roots are valid names, so they still parse. Export then answers that the key was not
    // found, not that its name is invalid.
    name.root = Root::Elsewhere;
  } else {
    return std::nullopt;
  }
  return name;
}

// Elements before `from` are left out: "SOFTWARE", "Vendor", "App" from 1 gives "Vendor\App". When
// nothing is left the result is empty, which stands for the root key of the hive.
std::string joinElements(const std::vector<std::string_view>& elements, size_t from) {
  std::string out;
  for (size_t i = from; i < elements.size(); ++i) {
    if (!out.empty()) out += '\\';
    out += elements[i];
  }
  return out;
}

// A file beside `hostPath` that no other writer picks at the same time.
std::string sideFile(const std::string& hostPath) {
  // The process id tells running programs apart, and the atomic counter tells apart calls and
  // threads within one. The file lies in the target's own folder because rename and link do not
  // work across file systems.
  static std::atomic<unsigned> counter{0};
  return hostPath + ".ferrywise-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

// Every key from `start` down, each followed by its values, depth first in the hive's own order, as the
// registry editor exports them. False when the hive is damaged on the way.
bool collectKeys(hive_h* hive, hive_node_h start, const std::string& startName, regtext::RegScript& script) {
  struct Pending {
    hive_node_h node;
    std::string name;
  };
  // An explicit stack takes the place of recursion, so the nesting depth of a hive does not use up
  // the call stack.
  std::vector<Pending> stack{{start, startName}};
  std::set<hive_node_h> seen;  // a damaged hive can link a key below itself
  while (!stack.empty()) {
    Pending key = std::move(stack.back());
    stack.pop_back();
    if (!seen.insert(key.node).second) return false;
    // Recorded before the values and also for a key that has none, so empty keys appear in the
    // export.
    script.operations.push_back(regtext::RegOperation::openKey(key.name));

    Owned<hive_value_h> values(hivex_node_values(hive, key.node));
    if (!values) return false;
    // hivex ends its value and child arrays with a zero entry, which is what stops this loop and
    // the one over the children.
    for (hive_value_h* value = values.get(); *value; ++value) {
      // A name with no UTF-8 form cannot be named in the file; the registry reader leaves it out too.
      Owned<char> name(hivex_value_key(hive, *value));
      if (!name) continue;
      uint32_t type = 0;
      size_t length = 0;
      Owned<char> data = valueData(hive, *value, type, length);
      if (!data) return false;
      script.operations.push_back(regtext::RegOperation::setValue(key.name, name.get(), type,
                                                         std::string(data.get(), length)));
    }

    Owned<hive_node_h> children(hivex_node_children(hive, key.node));
    if (!children) return false;
    std::vector<Pending> below;
    for (hive_node_h* child = children.get(); *child; ++child) {
      Owned<char> name(hivex_node_name(hive, *child));
      // A child whose name cannot be read is left out together with everything below it, since no
      // path could be written for those keys.
      if (name) below.push_back({*child, key.name + "\\" + name.get()});
    }
    // Pushed in reverse because the stack gives back the last one first: children A, B, C go on as
    // C, B, A, so A and its whole subtree come out before B.
    for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
  }
  return true;
}

// Reads the file to its end in blocks. `shown` is the path that errors mention, so messages carry
// the Windows path and not the host one.
Result<std::string> readHostFile(const std::string& hostPath, const std::string& shown) {
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return hostError(shown, errno);
  std::string bytes;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before the close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return hostError(shown, err);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

// Where a key lives: its hive file and its path inside, and its full name as an export writes it.
struct PosixRegistryTool::HiveLocation {
  std::string hostFile;
  bool exists = true;  // false: an HKCU hive not there yet, to be created at hostFile
  // The Windows path of the hive; for a mounted hive that no drive covers it holds the host path.
  std::string shownFile;
  // Empty when the key is the root of the hive.
  std::string inner;
  std::string fullName;
};

PosixRegistryTool::PosixRegistryTool(std::shared_ptr<const PosixFileSystem> files,
                                     std::shared_ptr<const Environment> environment,
                                     std::shared_ptr<const MountTable> mounts)
    : files_(std::move(files)), environment_(std::move(environment)), mounts_(std::move(mounts)) {}

Result<ProcessOutcome> PosixRegistryTool::run(const std::vector<std::string>& arguments) const {
  if (arguments.empty()) return invalidSyntax("REG");
  const std::string& verb = arguments[0];
  if (equalFold(verb, "load")) {
    // The count includes the verb: load takes a key and a file, which makes three.
    if (arguments.size() != 3) return invalidSyntax("REG LOAD");
    return load(arguments[1], arguments[2]);
  }
  if (equalFold(verb, "unload")) {
    if (arguments.size() != 2) return invalidSyntax("REG UNLOAD");
    return unload(arguments[1]);
  }
  if (equalFold(verb, "export")) {
    if (arguments.size() != 3 && arguments.size() != 4) return invalidSyntax("REG EXPORT");
    bool overwrite = arguments.size() == 4;
    if (overwrite && !equalFold(arguments[3], "/y")) return invalidSyntax("REG EXPORT");
    return exportKey(arguments[1], arguments[2], overwrite);
  }
  if (equalFold(verb, "import")) {
    if (arguments.size() != 2) return invalidSyntax("REG IMPORT");
    return importFile(arguments[1]);
  }
  return invalidSyntax("REG");
}

ProcessOutcome PosixRegistryTool::load(const std::string& key, const std::string& file) const {
  auto name = mountName(key);
  if (!name) return invalidKeyName("REG LOAD");
  auto absolute = absolutePath(file, environment_->workingDirectory());
  if (!absolute) return outcome(1, kFileNotFound);
  auto host = files_->resolve(*absolute);
  if (!host) return failureFor(host.error());

  // Windows refuses to load what is not a hive; so does this tool, rather than every later read.
  hive_h* hive = hivex_open(host->c_str(), 0);
  if (!hive) {
    // errno is copied at once, before another call can change it.
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return outcome(1, kFileNotFound);
    if (err == EACCES || err == EPERM) return outcome(1, kAccessDenied);
    return outcome(1, kNotAHive);
  }
  // The open was only a test of the format. The mount table is given the path, not this handle.
  hivex_close(hive);

  // A Status that tests true holds an error, so this branch is the failure; the same holds for the
  // other Status checks here.
  if (auto failed = mounts_->add(*name, *host)) {
    if (failed->kind() == ErrorKind::AlreadyExists) return outcome(1, kNameTaken);
    return failureFor(*failed);
  }
  return outcome(0, kSuccess);
}

ProcessOutcome PosixRegistryTool::unload(const std::string& key) const {
  auto name = mountName(key);
  if (!name) return invalidKeyName("REG UNLOAD");
  if (auto failed = mounts_->remove(*name)) {
    if (failed->kind() == ErrorKind::NotFound) return outcome(1, kKeyNotFound);
    return failureFor(*failed);
  }
  return outcome(0, kSuccess);
}

// The root picks the hive file, and the elements that do not name the hive form the inner path.
// "HKLM\SOFTWARE\Vendor" has `below` 1, so `inner` is "Vendor" and `fullName` is
// "HKEY_LOCAL_MACHINE\SOFTWARE\Vendor". "HKCU\Software" has `below` 0 and `inner` "Software". Only
// import passes false for `abbreviations`, which makes short root names in a file invalid.
Result<PosixRegistryTool::HiveLocation> PosixRegistryTool::locate(std::string_view key, bool abbreviations) const {
  auto name = parseKeyName(key, abbreviations);
  if (!name) return Error("неверное имя раздела реестра: " + std::string(key));
  const auto& elements = name->elements;
  HiveLocation where;
  size_t below = 0;  // elements that name the hive rather than a key inside it
  switch (name->root) {
    case Root::CurrentUser: {
      std::string profile = environment_->userProfile();
      if (profile.empty()) return Error("нет профиля пользователя для HKEY_CURRENT_USER", ErrorKind::NotFound);
      where.shownFile = joinPath(profile, "NTUSER.DAT");
      where.fullName = "HKEY_CURRENT_USER";
      auto file = files_->resolve(where.shownFile);
      if (file) {
        where.hostFile = *file;
      } else if (file.error().kind() == ErrorKind::NotFound) {
        // Windows always has a user hive; here a profile may have none yet.
        auto folder = files_->resolve(profile);
        // Only the hive may be missing; the profile folder has to exist, as the new file's host
        // path is built from it.
        if (!folder) return folder.error();
        where.hostFile = *folder + (folder->back() == '/' ? "" : "/") + "NTUSER.DAT";
        where.exists = false;
      } else {
        // Other failures, such as denied access, must not pass for a missing hive, or an import
        // would set out to create one where a hive may already be.
        return file.error();
      }
      break;
    }
    case Root::Users: {
      // Each mount is a hive file of its own, so the bare root has no single file to point to.
      if (elements.empty()) return Error("HKEY_USERS целиком не выгружается и не загружается", ErrorKind::NotFound);
      auto file = mounts_->lookup(elements[0]);
      if (!file) return file.error();
      where.hostFile = *file;
      where.shownFile = files_->drives().toWindowsPath(*file).value_or(*file);
      where.fullName = "HKEY_USERS\\" + std::string(elements[0]);
      below = 1;
      break;
    }
    case Root::LocalMachine: {
      // Of HKLM only the SOFTWARE hive is carried by an installation's files.
      if (elements.empty() || !equalFold(elements[0], "SOFTWARE")) {
        return Error("в этой системе нет куста для раздела " + std::string(key), ErrorKind::NotFound);
      }
      where.shownFile = joinPath(environment_->systemDrive() + "\\", "Windows\\System32\\config\\SOFTWARE");
      auto file = files_->resolve(where.shownFile);
      if (!file) return file.error();
      where.hostFile = *file;
      where.fullName = "HKEY_LOCAL_MACHINE\\" + std::string(elements[0]);
      below = 1;
      break;
    }
    case Root::Elsewhere:
      return Error("в этой системе нет куста для раздела " + std::string(key), ErrorKind::NotFound);
  }
  where.inner = joinElements(elements, below);
  // The elements keep the spelling of the argument. An export therefore names its starting key as
  // it was typed, while the keys below it take their names from the hive.
  if (!where.inner.empty()) where.fullName += "\\" + where.inner;
  return where;
}

ProcessOutcome PosixRegistryTool::exportKey(const std::string& key, const std::string& file, bool overwrite) const {
  // Trailing backslashes are dropped first because parseKeyName refuses an empty last element:
  // "HKCU\Software\" becomes "HKCU\Software". The loop leaves at least one character.
  std::string_view keyName = key;
  while (keyName.size() > 1 && keyName.back() == '\\') keyName.remove_suffix(1);
  // Checked apart from locate, so a malformed name gets its own answer instead of "key not found".
  if (!parseKeyName(keyName, true)) return invalidKeyName("REG EXPORT");
  auto where = locate(keyName, true);
  if (!where) return where.error().kind() == ErrorKind::AccessDenied ? outcome(1, kAccessDenied) : outcome(1, kKeyNotFound);
  // Only an import may create a missing user hive; for an export there is nothing to read.
  if (!where->exists) return outcome(1, kKeyNotFound);

  // The output file is checked before the hive is read, as a missing folder is the cheaper failure.
  auto target = absolutePath(file, environment_->workingDirectory());
  if (!target) return outcome(1, kPathNotFound);
  std::string hostTarget;
  if (auto existing = files_->resolve(*target)) {
    if (!overwrite) return outcome(1, kFileExists);
    // The spelling found on the host is kept, so with /y "OUT.REG" replaces an existing "out.reg"
    // instead of landing beside it.
    hostTarget = *existing;
  } else if (existing.error().kind() != ErrorKind::NotFound) {
    return failureFor(existing.error());
  } else {
    // The file is new, so only its folder has to resolve; the name is then appended as given.
    auto folder = files_->resolve(parentPath(*target));
    if (!folder) return folder.error().kind() == ErrorKind::NotFound ? outcome(1, kPathNotFound) : failureFor(folder.error());
    hostTarget = *folder + (folder->back() == '/' ? "" : "/") + baseName(*target);
  }

  regtext::RegScript script;
  {
    HiveHandle hive(hivex_open(where->hostFile.c_str(), 0));
    if (!hive) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return outcome(1, kKeyNotFound);
      if (err == EACCES || err == EPERM) return outcome(1, kAccessDenied);
      return outcome(1, kHiveCorrupt);
    }
    HiveEditor::Node node = hivex_root(hive.get());
    if (node == 0) return outcome(1, kHiveCorrupt);
    auto name = parseKeyName(keyName, true);
    // This must agree with `below` in locate: under HKEY_USERS and HKEY_LOCAL_MACHINE the first
    // element names the hive. For "HKU\Old\Software" the search starts at index 1 with "Software";
    // when no elements are left, `node` stays at the root and the whole hive is exported.
    size_t below = name->root == Root::CurrentUser ? 0 : 1;
    for (size_t i = below; i < name->elements.size(); ++i) {
      Owned<hive_node_h> children(hivex_node_children(hive.get(), node));
      if (!children) return outcome(1, kHiveCorrupt);
      // hivex uses 0 for no node, so it can stand for "not found" and also ends the loop at the
      // first match.
      HiveEditor::Node found = 0;
      for (hive_node_h* child = children.get(); *child && !found; ++child) {
        Owned<char> childName(hivex_node_name(hive.get(), *child));
        if (childName && equalFold(childName.get(), name->elements[i])) found = *child;
      }
      if (!found) return outcome(1, kKeyNotFound);
      node = found;
    }
    if (!collectKeys(hive.get(), node, where->fullName, script)) return outcome(1, kHiveCorrupt);
  }
  auto text = regtext::writeRegText(script);
  if (!text) return failureText(text.error().message());

  // Written aside and moved into place, so a failure leaves no half-written file. Without /y the move
  // is a link, which fails rather than replace a file that appeared meanwhile.
  std::string temp = sideFile(hostTarget);
  // O_EXCL refuses a file that already has this name, so nothing of another writer is overwritten.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return failureFor(hostError(file, errno));
  int err = writeFully(fd, *text);
  // close can report a write failure that came late. An earlier error is kept, as it is the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    if (overwrite) {
      if (::rename(temp.c_str(), hostTarget.c_str()) != 0) err = errno;
    } else if (::link(temp.c_str(), hostTarget.c_str()) != 0) {
      err = errno;
    }
  }
  // A successful rename has used up the side name. After a link it is a second name for the
  // finished file and has to go, as it does after any failure.
  if (err != 0 || !overwrite) ::unlink(temp.c_str());
  // Without /y, link gives EEXIST when the target appeared after the check above.
  if (err == EEXIST) return outcome(1, kFileExists);
  if (err != 0) return failureFor(hostError(file, err));
  return outcome(0, kSuccess);
}

ProcessOutcome PosixRegistryTool::importFile(const std::string& file) const {
  auto absolute = absolutePath(file, environment_->workingDirectory());
  if (!absolute) return outcome(1, kFileNotFound);
  auto host = files_->resolve(*absolute);
  if (!host) return failureFor(host.error());
  auto bytes = readHostFile(*host, *absolute);
  if (!bytes) return failureFor(bytes.error());

  // The whole file is understood before any hive is touched.
  auto script = regtext::parseRegText(*bytes);
  if (!script) return failureText(script.error().message());

  // Every hive the file names is changed in memory first, then all are written aside, and only then
  // moved into place: a failure anywhere before that leaves every hive as it was.
  std::map<std::string, HiveEditor> editors;  // by host file
  // The editor and node of the last key are kept between operations. The pointer stays valid while
  // more hives are added, because std::map does not move its elements.
  HiveEditor* sectionEditor = nullptr;
  HiveEditor::Node sectionNode = 0;
  std::string sectionKey;
  for (const auto& op : script->operations) {
    // Puts the line and key of the operation before the message. It is used only before staging
    // starts, so returning its result leaves no staged file behind.
    auto fail = [&op](const Error& error) {
      return failureText("строка " + std::to_string(op.line) + ": " + op.key + ": " + error.message());
    };
    // Value operations that follow their key reuse its node: for one key line and 100 values under
    // it, the key is located once. Opening or deleting a key takes the full path each time.
    bool sameSection = sectionEditor && op.key == sectionKey &&
                       (op.kind == regtext::RegOpKind::SetValue || op.kind == regtext::RegOpKind::DeleteValue);
    if (!sameSection) {
      // Cleared before anything else because a deletion ends in `continue` without setting a new
      // section; a remembered node could be among the keys just deleted.
      sectionEditor = nullptr;
      auto where = locate(op.key, false);
      if (!where) return fail(where.error());
      // Looked up by host path, so two key names that lead to the same path share one editor and
      // their changes end up in one hive.
      auto it = editors.find(where->hostFile);
      if (it == editors.end()) {
        // `exists` is false only for a user hive that is not there yet.
        auto opened = where->exists ? HiveEditor::open(where->hostFile) : HiveEditor::create(where->hostFile);
        if (!opened) return fail(opened.error());
        it = editors.emplace(where->hostFile, std::move(*opened)).first;
      }
      HiveEditor& editor = it->second;
      if (op.kind == regtext::RegOpKind::DeleteKey) {
        if (where->inner.empty()) return fail(Error("корневой раздел куста удалить нельзя"));
        if (auto failed = editor.deleteKey(where->inner)) return fail(*failed);
        continue;
      }
      auto node = editor.ensureKey(where->inner);
      if (!node) return fail(node.error());
      sectionEditor = &editor;
      sectionNode = *node;
      sectionKey = op.key;
    }
    // Opening a key leaves this empty, as ensureKey above was all the work it needed.
    Status failed;
    if (op.kind == regtext::RegOpKind::SetValue) {
      failed = sectionEditor->setValue(sectionNode, op.name, static_cast<RegType>(op.type), op.data);
    } else if (op.kind == regtext::RegOpKind::DeleteValue) {
      failed = sectionEditor->deleteValue(sectionNode, op.name);
    }
    if (failed) return fail(*failed);
  }

  std::vector<std::pair<HiveEditor*, std::string>> staged;
  for (auto& [path, editor] : editors) {
    auto written = editor.stage();
    if (!written) {
      // `staged` holds only the hives that succeeded before this one, and their side files are
      // removed.
      for (const auto& done : staged) HiveEditor::discardStaged(done.second);
      return failureText(written.error().message());
    }
    staged.emplace_back(&editor, *written);
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    if (auto failed = staged[i].first->installStaged(staged[i].second)) {
      // Hives go into place one at a time. If the second of three fails, the first stays changed,
      // and the loop discards the side file of the third.
      for (size_t j = i + 1; j < staged.size(); ++j) HiveEditor::discardStaged(staged[j].second);
      return failureText(failed->message());
    }
  }
  return outcome(0, kSuccess);
}

}  // namespace ferrywise::platform::posix
