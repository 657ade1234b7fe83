// tarrowin-knock. The build chooses where its profile files live (TARROWIN_PROFILE_FOLDER_XDG);
// the tests build it once more with the user's data folder.

#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    return tarrowin::cli::RunCommandLine(argc, argv,
                                         TARROWIN_PROFILE_FOLDER_XDG ? tarrowin::ProfileFolderKind::Xdg
                                                                     : tarrowin::ProfileFolderKind::App);
}
