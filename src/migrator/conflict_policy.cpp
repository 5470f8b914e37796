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

}  // namespace ferrywise::migrator
