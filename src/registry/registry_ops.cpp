#include "registry/registry_ops.h"

#include <optional>

#include "platform/reg_text.h"
#include "platform/unicode_case.h"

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

// Runs the tool; a start failure or a non-zero exit becomes `format` filled with `subject` (when given), the
// captured output and the cause.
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
  if (text.empty()) return {};
  std::string result = replaceAll(std::string(text), kMountedKeyText, "HKEY_CURRENT_USER");
  if (oldProfile.empty() || newProfile.empty() || platform::equalFold(oldProfile, newProfile)) return result;
  std::string_view oldFolder = withoutTrailingSeparators(oldProfile);
  std::string_view newFolder = withoutTrailingSeparators(newProfile);
  result = replaceAll(std::move(result), oldFolder, newFolder);
  result = replaceAll(std::move(result), replaceChar(oldFolder, '\\', "\\\\"), replaceChar(newFolder, '\\', "\\\\"));
  result = replaceAll(std::move(result), replaceChar(oldFolder, '\\', "/"), replaceChar(newFolder, '\\', "/"));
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
  auto bytes = platform.store->readWholeFile(path);
  if (!bytes) return Error::wrap("ошибка чтения reg файла %s: %w", {path}, bytes.error());
  // Without a byte-order mark the text is UTF-8 when valid, else the ANSI code page; either way it is written
  // back as the tool exports: UTF-16LE with the mark.
  auto text = platform::decodeRegFileText(*bytes);
  if (!text) return Error::wrap("ошибка чтения reg файла %s: %w", {path}, text.error());
  std::string rewritten = platform::encodeRegFileText(RemapRegContent(*text, oldProfile, newProfile));
  if (auto failed = platform.store->writeWholeFile(path, rewritten)) {
    return Error::wrap("ошибка записи исправленного reg файла: %w", *failed);
  }
  return std::nullopt;
}

Status ExportAppKey(const platform::Platform& platform, std::string_view keyPath, std::string_view outFile,
                    std::string_view oldProfile, std::string_view newProfile) {
  std::string fullKey = formatText("HKU\\%s\\%s", {kMountName, keyPath});
  if (auto failed = runTool(platform, {"export", fullKey, std::string(outFile), "/y"},
                            "ошибка экспорт ветки %s: %s (%w)", fullKey)) {
    return failed;
  }
  return rewriteRegFile(platform, outFile, oldProfile, newProfile);
}

}  // namespace ferrywise::registry
