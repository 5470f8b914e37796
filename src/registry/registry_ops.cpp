#include "registry/registry_ops.h"

#include <algorithm>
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
  return RemapRegContent(text, {PathRewrite{std::string(oldProfile), std::string(newProfile)}});
}

std::string RemapRegContent(std::string_view text, const std::vector<PathRewrite>& rewrites) {
  if (text.empty()) return {};
  std::string mapped = replaceAll(std::string(text), kMountedKeyText, "HKEY_CURRENT_USER");

  struct Form {
    std::string from;
    std::string to;
  };
  std::vector<Form> forms;
  auto add = [&forms](std::string from, std::string to) {
    // Forms that coincide (a folder without backslashes) count once, with the replacement of the plain form.
    for (const auto& form : forms) {
      if (form.from == from) return;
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
    add(replaceChar(from, '\\', "/"), replaceChar(to, '\\', "/"));
  }
  if (forms.empty()) return mapped;
  std::stable_sort(forms.begin(), forms.end(),
                   [](const Form& a, const Form& b) { return a.from.size() > b.from.size(); });

  std::string result;
  result.reserve(mapped.size());
  size_t pos = 0;
  while (pos < mapped.size()) {
    const Form* match = nullptr;
    for (const auto& form : forms) {
      if (mapped.compare(pos, form.from.size(), form.from) == 0) {
        match = &form;
        break;
      }
    }
    if (match) {
      result += match->to;
      pos += match->from.size();
    } else {
      result += mapped[pos++];
    }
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
  auto bytes = platform.store->readWholeFile(path);
  if (!bytes) return Error::wrap("ошибка чтения reg файла %s: %w", {path}, bytes.error());
  // Without a byte-order mark the text is UTF-8 when valid, else the ANSI code page; either way it is written
  // back as the tool exports: UTF-16LE with the mark.
  auto text = platform::decodeRegFileText(*bytes);
  if (!text) return Error::wrap("ошибка чтения reg файла %s: %w", {path}, text.error());
  std::string rewritten = platform::encodeRegFileText(RemapRegContent(*text, rewrites));
  if (auto failed = platform.store->writeWholeFile(path, rewritten)) {
    return Error::wrap("ошибка записи исправленного reg файла: %w", *failed);
  }
  return std::nullopt;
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

}  // namespace ferrywise::registry
