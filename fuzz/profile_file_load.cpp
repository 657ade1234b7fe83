// Reads arbitrary bytes as a profile file and unlocks it the way the start-up flow does.
#include "profiles/ProfileFile.h"
#include "profiles/crypto/BlowfishCipher.h"

#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

using namespace tarrowin;

namespace {

// One file per fuzzing process, rewritten for every input and removed at exit.
class ScratchFile {
public:
    ScratchFile() {
        char name[] = "/tmp/tarrowin-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0)
            std::abort();
        ::close(fd);
        path_ = QFile::decodeName(name);
    }
    ~ScratchFile() { QFile::remove(path_); }
    const QString& write(const std::uint8_t* data, std::size_t size) {
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) !=
                static_cast<qint64>(size))
            std::abort();
        return path_;
    }

private:
    QString path_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile scratch;
    std::optional<TProfileFileContent> content;
    try {
        content = LoadProfileFile(scratch.write(data, size));
    } catch (const ProfileFileError&) {
        return 0; // not a profile file
    }
    if (!content)
        return 0;
    if (content->CheckValue.contains(u'\r') || content->CheckValue.contains(u'\n') ||
        (!content->CipherText.isEmpty() && !content->CipherText.endsWith(QStringLiteral("\r\n"))))
        std::abort();
    static TBlowfish cipher;
    for (const QString& password : {QString(), QStringLiteral("password")})
        UnlockProfileContent(cipher, *content, password);
    return 0;
}
