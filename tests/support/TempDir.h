#pragma once

#include <string>
#include <string_view>

namespace tarrowin::test {

// A new folder in the system's temporary folder ($TMPDIR, else /tmp), removed with everything in
// it when this goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    bool isValid() const { return !path_.empty(); }
    // The folder, without "/" at its end.
    std::u16string path() const;
    // name in the folder.
    std::u16string filePath(std::u16string_view name) const;

private:
    std::string path_;
};

} // namespace tarrowin::test
