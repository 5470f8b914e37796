#include "registry/registry_ops.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "regtext/reg_text.h"
#include "platform/unicode_case.h"
#include "platform/win_path.h"
#include "base/utf16.h"

namespace ferrywise::registry {
namespace {

const std::string kMountKey = std::string("HKU\\") + kMountName;
const std::string kMountedKeyText = std::string("HKEY_USERS\\") + kMountName;

// Every non-overlapping occurrence of `from`, scanning from the start.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  for (size_t found; (found = text.find(from, pos)) != std::string::npos; pos = found + from.size()) {
    result.append(text, pos, found - pos);
    result += to;
  }
  result.append(text, pos, std::string::npos);
  return result;
}

std::string replaceChar(std::string_view text, char from, std::string_view to) {
  std::string result;
  for (char c : text) {
    if (c == from) {
      result += to;
    } else {
      result += c;
    }
  }
  return result;
}

std::string_view withoutTrailingSeparators(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  return path;
}

// ---- Profile folders in .reg text ---------------------------------------------------------------------

// A folder as it may stand in the text, and what takes its place.
struct FolderForm {
  std::string from;
  std::string to;
};

// True when a folder name that ends before text[pos] ends there as a whole element: at the end, before a
// separator, a quote, a list separator, a line end or another character no file name holds. Anything else
// (a letter, a digit, a space, a dot) could continue the name: C:\Users\Anna is not C:\Users\Annabel.
bool endsFolderName(std::string_view text, size_t pos) {
  if (pos >= text.size()) return true;
  auto c = static_cast<unsigned char>(text[pos]);
  if (c < 0x20 || c == 0x7F) return true;
  return std::string_view("\\/\";,<>:|?*").find(static_cast<char>(c)) != std::string_view::npos;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every form in one pass, longest first, each only where the folder name ends; text put in is not looked
// at again. Folders are matched case-blind, as Windows reads paths: c:\users\anna is C:\Users\Anna.
std::string rewriteFolders(std::string_view text, const std::vector<FolderForm>& forms) {
  std::string result;
  result.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const FolderForm* match = nullptr;
    size_t matched = 0;
    // Most positions fail on their first byte, an ASCII one; only a possible match is folded in full.
    char first = asciiLower(text[pos]);
    bool firstIsAscii = static_cast<unsigned char>(text[pos]) < 0x80;
    for (const auto& form : forms) {
      char formFirst = form.from[0];
      if (firstIsAscii && static_cast<unsigned char>(formFirst) < 0x80 && asciiLower(formFirst) != first) continue;
      size_t length = platform::prefixLengthFold(text.substr(pos), form.from);
      if (length != std::string_view::npos && endsFolderName(text, pos + length)) {
        match = &form;
        matched = length;
        break;
      }
    }
    if (match) {
      result += match->to;
      pos += matched;
    } else {
      result += text[pos++];
    }
  }
  return result;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool isHexDigits(std::string_view text) {
  return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The length of the value line head `"name"=hex(N):` (or `@=hex(N):`) at the start of `line` when N is a
// string type the data of which is UTF-16LE text: REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ.
std::optional<size_t> stringHexHead(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size()) return std::nullopt;
  if (line[i] == '@') {
    ++i;
  } else if (line[i] == '"') {
    for (++i;; ++i) {
      if (i >= line.size()) return std::nullopt;
      if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '\\' || line[i + 1] == '"')) {
        ++i;
      } else if (line[i] == '"') {
        ++i;
        break;
      }
    }
  } else {
    return std::nullopt;
  }
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  ++i;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (line.size() - i < 4 || (line[i] != 'h' && line[i] != 'H') || (line[i + 1] != 'e' && line[i + 1] != 'E') ||
      (line[i + 2] != 'x' && line[i + 2] != 'X') || line[i + 3] != '(') {
    return std::nullopt;
  }
  size_t close = line.find(')', i + 4);
  if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != ':') return std::nullopt;
  std::string_view digits = line.substr(i + 4, close - i - 4);
  if (digits.empty() || digits.size() > 8 || !isHexDigits(digits)) return std::nullopt;
  auto type = static_cast<uint32_t>(std::stoul(std::string(digits), nullptr, 16));
  if (type != regtext::kRegSz && type != regtext::kRegExpandSz && type != regtext::kRegMultiSz) return std::nullopt;
  return close + 2;
}

// Comma-separated byte pairs (the continuations already joined); none when anything else stands there.
std::optional<std::string> hexBytes(std::string_view text) {
  std::string bytes;
  text = trimBlanks(text);
  if (text.empty()) return bytes;
  for (;;) {
    size_t comma = text.find(',');
    std::string_view piece = trimBlanks(text.substr(0, comma));
    if (piece.empty() || piece.size() > 2 || !isHexDigits(piece)) return std::nullopt;
    bytes += static_cast<char>(std::stoi(std::string(piece), nullptr, 16));
    if (comma == std::string_view::npos) return bytes;
    text.remove_prefix(comma + 1);
  }
}

// The line break the text uses first; CRLF when it has none.
std::string_view lineBreakOf(std::string_view text) {
  size_t at = text.find_first_of("\r\n");
  if (at == std::string_view::npos) return "\r\n";
  if (text[at] == '\n') return "\n";
  return at + 1 < text.size() && text[at + 1] == '\n' ? std::string_view("\r\n") : std::string_view("\r");
}

// Rewrites the folders in the text, and in string data written as hex: that is decoded, rewritten and, when
// anything changed, written back wrapped as the registry editor wraps it.
std::string rewriteRegLines(std::string_view text, const std::vector<FolderForm>& forms) {
  // An old-format file holds hex text in the ANSI code page, not UTF-16; its hex stays as it is.
  size_t firstEnd = text.find_first_of("\r\n");
  bool hexIsUtf16 = trimBlanks(text.substr(0, firstEnd)) != "REGEDIT4";
  std::string_view lineBreak = lineBreakOf(text);

  auto lineEndAt = [&text](size_t from) {
    size_t end = text.find_first_of("\r\n", from);
    return end == std::string_view::npos ? text.size() : end;
  };
  auto nextLineAt = [&text](size_t end) {
    if (end >= text.size()) return end;
    return end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  };

  std::string result;
  result.reserve(text.size());
  size_t plainFrom = 0;  // the start of text not yet written out
  for (size_t pos = 0; pos < text.size();) {
    size_t end = lineEndAt(pos);
    std::optional<size_t> head = hexIsUtf16 ? stringHexHead(text.substr(pos, end - pos)) : std::nullopt;
    if (!head) {
      pos = nextLineAt(end);
      continue;
    }
    // The value runs on while a line ends with "\".
    std::string joined;
    std::string_view part = text.substr(pos + *head, end - pos - *head);
    size_t valueEnd = end;
    for (;;) {
      std::string_view trimmed = trimBlanks(part);
      if (trimmed.empty() || trimmed.back() != '\\' || valueEnd >= text.size()) {
        joined += part;
        break;
      }
      joined += trimmed.substr(0, trimmed.size() - 1);
      size_t from = nextLineAt(valueEnd);
      valueEnd = lineEndAt(from);
      part = text.substr(from, valueEnd - from);
    }
    std::optional<std::string> data = hexBytes(joined);
    std::optional<std::string> decoded = data ? regtext::utf16leToUtf8(*data) : std::nullopt;
    if (decoded) {
      std::string_view oldHead = text.substr(pos, *head);
      std::string newHead = rewriteFolders(oldHead, forms);
      std::string newText = rewriteFolders(*decoded, forms);
      if (newHead != oldHead || newText != *decoded) {
        result += rewriteFolders(text.substr(plainFrom, pos - plainFrom), forms);
        std::string lines = regtext::regHexValueLines(newHead, utf8ToUtf16le(newText));
        if (lineBreak != "\r\n") lines = replaceAll(std::move(lines), "\r\n", lineBreak);
        result += lines;
        plainFrom = valueEnd;
      }
    }
    pos = nextLineAt(valueEnd);
  }
  result += rewriteFolders(text.substr(plainFrom), forms);
  return result;
}

// ---- Which keys an import may touch -------------------------------------------------------------------

std::vector<std::string_view> keyElements(std::string_view key) {
  std::vector<std::string_view> elements;
  for (size_t pos = 0;;) {
    size_t end = key.find('\\', pos);
    elements.push_back(key.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return elements;
    pos = end + 1;
  }
}

bool isPlainKeyElement(std::string_view element) { return !element.empty() && element != "." && element != ".."; }

// The key a key line names ("[key]" or "[-key]", blanks after the bracket allowed), without the "-"; none
// when the line is not well formed.
std::optional<std::string_view> keyLineName(std::string_view line) {
  size_t close = line.rfind(']');
  if (close == std::string_view::npos || !trimBlanks(line.substr(close + 1)).empty()) return std::nullopt;
  std::string_view name = line.substr(1, close - 1);
  if (!name.empty() && name.front() == '-') name.remove_prefix(1);
  return name;
}

bool isAllowedKey(std::string_view key, const std::vector<std::vector<std::string_view>>& allowed) {
  auto elements = keyElements(key);
  if (elements.size() < 2 || !platform::equalFold(elements[0], "HKEY_CURRENT_USER")) return false;
  for (const auto& root : allowed) {
    if (elements.size() < root.size() + 1) continue;
    bool inside = true;
    for (size_t i = 0; i < root.size() && inside; ++i) inside = platform::equalFold(elements[i + 1], root[i]);
    if (inside && std::all_of(elements.begin() + static_cast<std::ptrdiff_t>(root.size()) + 1, elements.end(),
                              isPlainKeyElement)) {
      return true;
    }
  }
  return false;
}

// Runs the tool; a start failure or a non-zero exit becomes `format` filled with `subject` (when given), the
// captured output and the cause.
// A .reg file's text as UTF-8. Without a byte-order mark the file is UTF-8 when valid, else the ANSI code page;
// whatever it was, it is written back as the tool exports: UTF-16LE with the mark.
Result<std::string> readRegFileText(const platform::Platform& platform, std::string_view path) {
  auto bytes = platform.store->readWholeFile(path);
  if (!bytes) return bytes.error();
  return regtext::decodeRegFileText(*bytes);
}

Status runTool(const platform::Platform& platform, const std::vector<std::string>& arguments, std::string_view format,
               std::optional<std::string_view> subject = std::nullopt) {
  auto outcome = platform.registryTool->run(arguments);
  if (outcome && outcome->exitStatus == 0) return std::nullopt;
  std::string output = outcome ? outcome->output : std::string();
  Error cause = outcome ? Error("код завершения " + std::to_string(outcome->exitStatus)) : outcome.error();
  if (subject) return Error::wrap(format, {*subject, output}, cause);
  return Error::wrap(format, {output}, cause);
}

}  // namespace

std::string RemapRegContent(std::string_view text, std::string_view oldProfile, std::string_view newProfile) {
  return RemapRegContent(text, {PathRewrite{std::string(oldProfile), std::string(newProfile)}});
}

std::string RemapRegContent(std::string_view text, const std::vector<PathRewrite>& rewrites) {
  if (text.empty()) return {};
  std::string mapped = replaceAll(std::string(text), kMountedKeyText, "HKEY_CURRENT_USER");

  std::vector<FolderForm> forms;
  auto add = [&forms](std::string from, std::string to) {
    // Forms that coincide (a folder without backslashes, two spellings of one folder) count once, with the
    // replacement of the first.
    for (const auto& form : forms) {
      if (platform::equalFold(form.from, from)) return;
    }
    forms.push_back({std::move(from), std::move(to)});
  };
  for (const auto& rewrite : rewrites) {
    if (rewrite.from.empty() || rewrite.to.empty() || platform::equalFold(rewrite.from, rewrite.to)) continue;
    std::string_view from = withoutTrailingSeparators(rewrite.from);
    std::string_view to = withoutTrailingSeparators(rewrite.to);
    if (from.empty()) continue;
    add(std::string(from), std::string(to));
    add(replaceChar(from, '\\', "\\\\"), replaceChar(to, '\\', "\\\\"));
    add(platform::withSlashes(from), platform::withSlashes(to));
  }
  if (forms.empty()) return mapped;
  std::stable_sort(forms.begin(), forms.end(),
                   [](const FolderForm& a, const FolderForm& b) { return a.from.size() > b.from.size(); });
  return rewriteRegLines(mapped, forms);
}

FilteredRegContent FilterRegContent(std::string_view text, const std::vector<std::string>& allowedKeys) {
  std::vector<std::vector<std::string_view>> allowed;
  for (const auto& key : allowedKeys) {
    std::string_view trimmed = key;
    while (!trimmed.empty() && trimmed.front() == '\\') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '\\') trimmed.remove_suffix(1);
    if (trimmed.empty()) continue;
    auto elements = keyElements(trimmed);
    if (std::all_of(elements.begin(), elements.end(), isPlainKeyElement)) allowed.push_back(std::move(elements));
  }

  FilteredRegContent result;
  result.text.reserve(text.size());
  // Before the first key line only the header, blank lines and comments are kept.
  enum class Section { Preamble, Kept, Dropped } section = Section::Preamble;
  bool firstLine = true;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    size_t next = end;
    if (next < text.size()) next += text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n' ? 2 : 1;
    std::string_view line = text.substr(pos, end - pos);
    std::string_view withEnd = text.substr(pos, next - pos);
    pos = next;

    std::string_view start = line;
    while (!start.empty() && static_cast<unsigned char>(start.front()) <= 0x20) start.remove_prefix(1);
    if (!start.empty() && start.front() == '[') {
      std::optional<std::string_view> key = keyLineName(start);
      if (key && isAllowedKey(*key, allowed)) {
        section = Section::Kept;
      } else {
        section = Section::Dropped;
        std::string name(key ? *key : start.substr(1));
        if (std::find(result.droppedKeys.begin(), result.droppedKeys.end(), name) == result.droppedKeys.end()) {
          result.droppedKeys.push_back(std::move(name));
        }
      }
    }
    bool keep = section == Section::Kept ||
                (section == Section::Preamble && (firstLine || start.empty() || start.front() == ';'));
    if (keep) result.text += withEnd;
    firstLine = false;
  }
  return result;
}

Status LoadHive(const platform::Platform& platform, std::string_view hiveFile) {
  auto found = platform.files->status(hiveFile);
  if (!found && found.error().kind() == ErrorKind::NotFound) {
    return Error(formatText("файл куста не найден: %s", {hiveFile}), ErrorKind::NotFound);
  }
  return runTool(platform, {"load", kMountKey, std::string(hiveFile)},
                 "ошибка reg load (требуются права администратора): %s (%w)");
}

Status UnloadHive(const platform::Platform& platform) {
  return runTool(platform, {"unload", kMountKey}, "ошибка reg unload: %s (%w)");
}

Status ImportRegFile(const platform::Platform& platform, std::string_view path) {
  auto found = platform.files->status(path);
  if (!found && found.error().kind() == ErrorKind::NotFound) {
    return Error(formatText("reg файл не найден: %s", {path}), ErrorKind::NotFound);
  }
  return runTool(platform, {"import", std::string(path)}, "ошибка reg import: %s (%w)");
}

Status rewriteRegFile(const platform::Platform& platform, std::string_view path, std::string_view oldProfile,
                      std::string_view newProfile) {
  return rewriteRegFile(platform, path, {PathRewrite{std::string(oldProfile), std::string(newProfile)}});
}

Status rewriteRegFile(const platform::Platform& platform, std::string_view path,
                      const std::vector<PathRewrite>& rewrites) {
  auto text = readRegFileText(platform, path);
  if (!text) return Error::wrap("ошибка чтения reg файла %s: %w", {path}, text.error());
  std::string rewritten = regtext::encodeRegFileText(RemapRegContent(*text, rewrites));
  if (auto failed = platform.store->writeWholeFile(path, rewritten)) {
    return Error::wrap("ошибка записи исправленного reg файла: %w", *failed);
  }
  return std::nullopt;
}

Result<std::vector<std::string>> filterRegFile(const platform::Platform& platform, std::string_view path,
                                               const std::vector<std::string>& allowedKeys) {
  auto text = readRegFileText(platform, path);
  if (!text) return text.error();
  auto filtered = FilterRegContent(*text, allowedKeys);
  if (!filtered.droppedKeys.empty()) {
    if (auto failed = platform.store->writeWholeFile(path, regtext::encodeRegFileText(filtered.text))) return *failed;
  }
  return std::move(filtered.droppedKeys);
}

Status ExportAppKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile,
                    std::string_view oldProfile, std::string_view newProfile) {
  return ExportAppKey(platform, keyPath, outFile, {PathRewrite{std::string(oldProfile), std::string(newProfile)}});
}

Status ExportAppKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile,
                    const std::vector<PathRewrite>& rewrites) {
  std::string fullKey = formatText("HKU\\%s\\%s", {kMountName, keyPath});
  if (auto failed = runTool(platform, {"export", fullKey, std::string(outFile), "/y"},
                            "ошибка экспорт ветки %s: %s (%w)", fullKey)) {
    return failed;
  }
  return rewriteRegFile(platform, outFile, rewrites);
}

Status ExportCurrentUserKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile) {
  std::string fullKey = "HKCU\\" + std::string(keyPath);
  return runTool(platform, {"export", fullKey, std::string(outFile), "/y"}, "ошибка экспорт ветки %s: %s (%w)",
                 fullKey);
}

Status withProfileKeyExport(const platform::Platform& platform, std::string_view profile, bool live,
                            std::string_view keyPath, std::string_view outFile,
                            const std::vector<PathRewrite>& rewrites, const std::function<Status()>& use) {
  if (live) {
    if (auto failed = ExportCurrentUserKey(platform, keyPath, outFile)) return failed;
    if (!rewrites.empty()) {
      if (auto failed = rewriteRegFile(platform, outFile, rewrites)) return failed;
    }
    return use();
  }
  if (auto failed = LoadHive(platform, platform::joinPath(profile, "NTUSER.DAT"))) return failed;
  Status result = ExportAppKey(platform, keyPath, outFile, rewrites);
  if (!result) result = use();
  (void)UnloadHive(platform);
  return result;
}

}  // namespace ferrywise::registry
