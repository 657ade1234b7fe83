#pragma once

#include "cli/CliMode.h"

namespace tarrowin::cli {

// Prints "tarrowin-knock VERSION".
int RunVersionMode(const Arguments& args);

} // namespace tarrowin::cli
