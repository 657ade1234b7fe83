#include "cli/SpaKeygenMode.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "spa/SpaKeys.h"

namespace tarrowin::cli {

int RunSpaKeygenMode(const QStringList& args) {
    if (!args.isEmpty())
        return UsageError(QStringLiteral("--spa-keygen takes no arguments"));
    SpaKeyPair keys;
    try {
        keys = GenerateSpaKeys();
    } catch (const Exception& e) {
        PrintError(e.message());
        return WriteFailed;
    }
    QByteArray key = KeyBase64(keys.rijndaelKey);
    QByteArray hmacKey = KeyBase64(keys.hmacKey);
    QByteArray text = "# The stanza for the server's access.conf (fwknopd):\n"
                      "SOURCE                  ANY\n"
                      "KEY_BASE64              " +
                      key +
                      "\n"
                      "HMAC_KEY_BASE64         " +
                      hmacKey +
                      "\n"
                      "HMAC_DIGEST_TYPE        SHA256\n"
                      "# The command for tarrowin (A: lists the ports to open):\n"
                      "SP A:tcp/22 K:" +
                      key + " H:" + hmacKey + "\n";
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    for (QByteArray* buffer : {&key, &hmacKey, &text})
        WipeBuffer(*buffer);
    return Success;
}

} // namespace tarrowin::cli
