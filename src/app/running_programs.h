// Programs whose open files a copy may find locked: browsers and messengers, told from tasklist's CSV.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrywise::app {

// The image names among the watched ones that the output lists (as a quoted CSV field), in watch order.
std::vector<std::string> findRunningPrograms(std::string_view tasklistOutput);
// The warning for the page's log; empty when nothing runs.
std::string runningProgramsWarning(const std::vector<std::string>& running);

}  // namespace ferrywise::app
