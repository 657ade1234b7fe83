/*
 * Turns fwknoprc text into a list of stanzas and checks that each one carries either a profile
 * entry, with its host and an SP command, or the reason it was skipped. The first test reads a
 * data file with accepted and refused stanzas; the second builds a small text in place to check
 * the fallback host, which is used when a stanza names no server.
 */
#include "spa/FwknoprcImport.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tarrowin::test {
namespace {

const QString kKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
const QString kHmac64 = QStringLiteral(
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==");

// A file that cannot be opened reads as empty text, so the trouble shows only in the caller's
// checks. TARROWIN_TEST_DATA_DIR must be a string literal, since it is joined to the path at
// compile time.
QString ReadData(const QString& name) {
    QFile file(QStringLiteral(TARROWIN_TEST_DATA_DIR "/fwknoprc/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(FwknoprcImport, EachStanzaBecomesAProfileOrSaysWhyNot) {
    const QList<FwknopStanza> stanzas = ImportFwknoprc(ReadData("stanzas.fwknoprc"), "fallback.example");
    QStringList names;
    for (const FwknopStanza& s : stanzas)
        names << s.name;
    // Skipped stanzas stay in the list in their place, so the indexes used below count them too: 0
    // to 2 are accepted, 3 to 9 refused.
    EXPECT_EQ(names, (QStringList{"ssh", "web", "office", "gpg", "tcp", "nohmac", "hmacoff", "sha512",
                                  "resolve", "longkey"}));
    // A skipped stanza gives an empty entry here, so a wrong refusal fails a comparison instead of
    // reading an empty optional.
    const auto entry = [&](int i) { return stanzas.at(i).entry.value_or(TProfileEntry{}); };
    EXPECT_EQ(entry(0).Host, "gate.example.org");
    EXPECT_EQ(entry(0).Command, "SP A:tcp/22 K:" + kKey + " H:" + kHmac64 + " P:62201");
    // Plain keys are taken as the bytes of their text, as the client derives from them.
    EXPECT_EQ(entry(1).Host, "fallback.example");
    // The 12 bytes of "a passphrase" become 16 Base64 characters without padding; the 11 of
    // "another one" become 16 with one "=".
    EXPECT_EQ(entry(1).Command, QStringLiteral("SP A:tcp/80,tcp/443 K:%1 H:%2 P:40000 S:0.0.0.0")
                                    .arg(QString(QByteArray("a passphrase").toBase64()),
                                         QString(QByteArray("another one").toBase64())));
    EXPECT_EQ(entry(2).Command, "SP A:udp/1194 K:" + kKey + " H:" + kKey + " P:62201 S:198.51.100.20");

    const struct {
        int index;
        const char* why;
    } skipped[] = {
        {3, "it encrypts with GPG (USE_GPG)"},
        {4, "it sends over tcp, not UDP (SPA_SERVER_PROTO)"},
        {5, "it has no HMAC key (HMAC_KEY_BASE64 or HMAC_KEY)"},
        {6, "it sends without HMAC (USE_HMAC N)"},
        {7, "its HMAC_DIGEST_TYPE is SHA512, not SHA256"},
        {8, "its ALLOW_IP asks a web service for the address (resolve)"},
        {9, "SP field K: the Rijndael key has 34 bytes; it may have 1 to 32"},
    };
    // Reasons are compared in full, so a change of wording in the importer must be made in the
    // table too.
    for (const auto& s : skipped) {
        const FwknopStanza& stanza = stanzas.at(s.index);
        EXPECT_FALSE(stanza.entry) << stanza.name.toStdString();
        EXPECT_EQ(stanza.skipped, s.why) << stanza.name.toStdString();
    }
}

TEST(FwknoprcImport, AStanzaWithoutServerNeedsAHost) {
    const QString rc = "[door]\nACCESS tcp/22\nKEY_BASE64 " + kKey + "\nHMAC_KEY_BASE64 " + kKey + "\n";
    const QList<FwknopStanza> without = ImportFwknoprc(rc, {});
    // Must stop the test on failure, because first() needs a list that is not empty.
    ASSERT_EQ(without.size(), 1);
    EXPECT_EQ(without.first().skipped, "it names no SPA_SERVER and no --host was given");
    const QList<FwknopStanza> with = ImportFwknoprc(rc, "h");
    ASSERT_TRUE(with.first().entry);
    EXPECT_EQ(with.first().entry->Host, "h");
    // Only [default]: no profile at all.
    EXPECT_TRUE(ImportFwknoprc("[default]\nACCESS tcp/22\n", "h").isEmpty());
}

} // namespace
} // namespace tarrowin::test
