#include "migrator/conflict_policy.h"

#include "platform/win_path.h"

namespace ferrywise::migrator {

std::optional<ConflictPolicy> conflictPolicyNamed(std::string_view name) {
  if (name == "newer") return ConflictPolicy::Newer;
  if (name == "replace") return ConflictPolicy::Replace;
  if (name == "both") return ConflictPolicy::Both;
  if (name == "skip") return ConflictPolicy::Skip;
  return std::nullopt;
}

std::string_view conflictPolicyName(ConflictPolicy policy) {
  switch (policy) {
    case ConflictPolicy::Newer:
      return "newer";
    case ConflictPolicy::Replace:
      return "replace";
    case ConflictPolicy::Both:
      return "both";
    case ConflictPolicy::Skip:
      return "skip";
  }
  return "newer";
}

std::string besideName(std::string_view path, int number) {
  std::string_view name = platform::lastElement(path);
  std::string_view folder = path.substr(0, path.size() - name.size());
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) dot = name.size();
  std::string mark = number > 1 ? " (со старого ПК " + std::to_string(number) + ")" : std::string(" (со старого ПК)");
  return std::string(folder) + std::string(name.substr(0, dot)) + mark + std::string(name.substr(dot));
}

std::optional<FileStamp> fileStampAt(const platform::FileStore& store, const platform::FileSystem* files,
                                     const std::string& path) {
  auto info = store.infoOf(path);
  if (!info) return std::nullopt;
  if (files) {
    auto kind = files->status(path);
    if (kind && kind->type != platform::EntryType::File) return std::nullopt;
  }
  return FileStamp{info->size, info->modifiedNs};
}

std::string freeBesideName(const platform::FileStore& store, const std::string& path,
                           const std::function<std::string(const std::string&)>& prepare) {
  for (int number = 1;; ++number) {
    std::string beside = besideName(path, number);
    if (!store.infoOf(prepare ? prepare(beside) : beside)) return beside;
  }
}

}  // namespace ferrywise::migrator
