#pragma once

#include <string>
#include <string_view>

namespace tarrowin {

// The profile file's path as its agent is known by: absolute, with every link resolved, so that
// two ways of naming one file reach one agent. A file that does not exist is named by its
// folder's resolved path and its own name.
std::u16string AgentProfilePath(std::u16string_view path);

// The socket of the agent of the profile file at profilePath (an AgentProfilePath): a name made
// from a digest of the path, in the folder "tarrowin" of the user's runtime folder
// ($XDG_RUNTIME_DIR, else /run/user/UID). That folder must be the user's own and closed to
// others (0700), and so must "tarrowin", which is made when create is set. Throws Exception
// saying why when the user has no such folder: a socket in a shared folder is never an answer.
std::string AgentSocketPath(std::u16string_view profilePath, bool create);

} // namespace tarrowin
