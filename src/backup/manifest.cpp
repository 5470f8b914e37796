/*
 * Converts the manifest between its struct and JSON, and supplies the profile path and time stamp
 * in the form an archive holds them. Reading is lenient about absence and strict about type: a
 * missing or null field stays empty, while a string or list of the wrong type fails the whole
 * manifest with an error naming the key. Neither direction checks what the values mean.
 */
#include <ctime>

#include "backup/backup.h"
#include "platform/local_time.h"
#include "platform/win_path.h"

namespace ferrywise::backup {
namespace {

Json stringList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

Status readString(const Json& json, const char* key, std::string& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return Error(formatText("поле %s должно быть строкой", {key}));
  out = it->get<std::string>();
  return std::nullopt;
}

// Items are appended as they are checked, so after an error `out` may hold the ones before the bad
// item; the caller drops the manifest then.
Status readStringList(const Json& json, const char* key, std::vector<std::string>& out) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return Error(formatText("поле %s должно быть списком строк", {key}));
  for (const auto& item : *it) {
    if (!item.is_string()) return Error(formatText("поле %s должно быть списком строк", {key}));
    out.push_back(item.get<std::string>());
  }
  return std::nullopt;
}

}  // namespace

Json manifestToJson(const Manifest& manifest) {
  Json json = Json::object();
  json["createdAt"] = manifest.createdAt;
  json["oldUser"] = manifest.oldUser;
  json["sourceOS"] = manifest.sourceOS;
  json["fileEntries"] = stringList(manifest.fileEntries);
  // The null written for an empty list reads back as an empty list, since readStringList treats
  // null like a missing key.
  json["regEntries"] = manifest.regEntries.empty() ? Json(nullptr) : stringList(manifest.regEntries);
  if (!manifest.targetSystem.is_null()) json["targetSystem"] = manifest.targetSystem;
  return json;
}

Result<Manifest> manifestFromJson(const Json& json) {
  if (!json.is_object()) return Error("манифест должен быть объектом JSON");
  Manifest manifest;
  // The braces run all five reads before the loop looks at any result; with several bad fields,
  // the first in this order is reported.
  for (auto failed : {readString(json, "createdAt", manifest.createdAt), readString(json, "oldUser", manifest.oldUser),
                      readString(json, "sourceOS", manifest.sourceOS),
                      readStringList(json, "fileEntries", manifest.fileEntries),
                      readStringList(json, "regEntries", manifest.regEntries)}) {
    if (failed) return *failed;
  }
  // Taken over whatever its JSON type, unlike the fields above.
  if (auto it = json.find("targetSystem"); it != json.end()) manifest.targetSystem = *it;
  return manifest;
}

std::string archivedProfilePath(std::string_view oldUser) {
  return std::string(platform::kDefaultSystemDrive) + "\\Users\\" + std::string(oldUser);
}

std::string localTimeRfc3339() {
  auto local = platform::localTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local.fields);
  long offset = local.utcOffsetSeconds;
  if (offset == 0) return std::string(stamp) + "Z";
  char zone[8];
  // The sign is taken off first, so that the division and remainder work on a positive number:
  // -12600 seconds give 210 minutes, written as "-03:30". The remainder by 100 holds the hours to
  // two digits, which keeps the text within `zone`.
  long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60 % 100, minutes % 60);
  return std::string(stamp) + zone;
}

}  // namespace ferrywise::backup
