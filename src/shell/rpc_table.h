// The operations of App callable by name with JSON arguments: {"result": ...} or {"error": ...}.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "shell/rpc_binding.h"

namespace ferrywise::shell {

class RpcTable {
 public:
  explicit RpcTable(app::App& app);

  // None when no operation has that name; otherwise the answer object. Never throws.
  std::optional<Json> call(std::string_view operation, const Json& arguments) const;

 private:
  std::map<std::string, RpcHandler, std::less<>> handlers_;
};

}  // namespace ferrywise::shell
