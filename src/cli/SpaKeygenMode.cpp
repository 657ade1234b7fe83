/*
 * Makes a new key pair and prints it twice over: as the server's access.conf stanza and as the
 * client's SP command. RunSpaKeygenMode generates the keys, encodes them as Base64, builds one
 * text around AccessStanza, writes and flushes it, and wipes its strings last.
 */
#include "cli/SpaKeygenMode.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "spa/SpaKeys.h"

namespace tarrowin::cli {

std::string AccessStanza(const std::string& key, const std::string& hmacKey, DigestKind digest) {
    std::string text;
    // Room for the whole text up front: growing would move it and leave keys in freed memory that
    // a later wipe cannot reach.
    text.reserve(512);
    text += "# The stanza for the server's access.conf (fwknopd):\n"
            "SOURCE                  ANY\n"
            "KEY_BASE64              ";
    text += key;
    text += "\nHMAC_KEY_BASE64         ";
    text += hmacKey;
    text += "\nHMAC_DIGEST_TYPE        ";
    // Any kind other than Sha512 and Sha384 is written as SHA256.
    text += digest == DigestKind::Sha512 ? "SHA512" : digest == DigestKind::Sha384 ? "SHA384" : "SHA256";
    text += "\n";
    return text;
}

int RunSpaKeygenMode(const Arguments& args) {
    if (!args.empty())
        return UsageError(u"--spa-keygen takes no arguments");
    SpaKeyPair keys;
    try {
        keys = GenerateSpaKeys();
    } catch (const Exception& e) {
        PrintError(e.message());
        // Nothing has gone to standard output yet, so a failed generation leaves no partial stanza
        // there.
        return WriteFailed;
    }
    std::string key = KeyBase64(keys.rijndaelKey);
    std::string hmacKey = KeyBase64(keys.hmacKey);
    std::string text = AccessStanza(key, hmacKey, DigestKind::Sha256);
    text += "# The command for tarrowin (A: lists the ports to open):\n"
            "SP A:tcp/22 K:";
    text += key;
    text += " H:";
    text += hmacKey;
    text += "\n";
    // A failed write is seen by Finish, as in every mode: keys that never arrived are no keys.
    WriteOutput(stdout, text);
    FlushOutput(stdout);
    // Wiped only after the flush, and all three, since text holds both keys again.
    for (std::string* buffer : {&key, &hmacKey, &text})
        WipeBuffer(*buffer);
    return Success;
}

} // namespace tarrowin::cli
