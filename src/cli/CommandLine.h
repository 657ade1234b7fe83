#pragma once

#include "profiles/ProfileLocation.h"

namespace tarrowin::cli {

// tarrowin-knock: runs the mode its arguments ask for, with the profile files in the given folder,
// and returns the program's exit status.
int RunCommandLine(int argc, char** argv, ProfileFolderKind folder);

} // namespace tarrowin::cli
