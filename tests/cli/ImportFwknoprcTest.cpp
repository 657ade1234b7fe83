#include "CliRunner.h"
#include "cli/ExitCodes.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QString kRc = QStringLiteral(TARROWIN_TEST_DATA_DIR "/fwknoprc/stanzas.fwknoprc");
const QByteArray kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(ImportFwknoprc, DryRunShowsTheProfilesWithoutKeys) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    const CliResult r =
        RunCli({"--import-fwknoprc", kRc, "--host", "fallback.example", "--file", file, "--dry-run"});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    EXPECT_EQ(r.out, "ssh;gate.example.org;SP A:tcp/22 K:... H:... P:62201\n"
                     "web;fallback.example;SP A:tcp/80,tcp/443 K:... H:... P:40000 S:0.0.0.0\n"
                     "office;192.0.2.7;SP A:udp/1194 K:... H:... P:62201 S:198.51.100.20\n");
    for (const char* stanza :
         {"[gpg]", "[tcp]", "[nohmac]", "[hmacoff]", "[sha512]", "[resolve]", "[longkey]"})
        EXPECT_TRUE(r.err.contains(QByteArray("skipped stanza ") + stanza + ": ")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(kKey.left(12)));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(ImportFwknoprc, TheKeysGoIntoTheEncryptedFileOnce) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    const CliResult added =
        RunProgramWithInput(kCliPath, {"--import-fwknoprc", kRc, "--host", "h", "--file", file}, "pw\npw\n");
    EXPECT_EQ(added.exitCode, cli::Success) << added.err.toStdString();
    EXPECT_TRUE(added.err.contains("The keys now live in the encrypted profile file"))
        << added.err.toStdString();
    EXPECT_TRUE(added.err.contains("can be removed")) << added.err.toStdString();
    const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n");
    EXPECT_TRUE(list.out.startsWith("ssh;gate.example.org;SP A:tcp/22 K:" + kKey + " H:"))
        << list.out.toStdString();
    EXPECT_EQ(list.out.count('\n'), 3);

    const CliResult again =
        RunProgramWithInput(kCliPath, {"--import-fwknoprc", kRc, "--host", "h", "--file", file}, "pw\n");
    EXPECT_EQ(again.exitCode, cli::Success) << again.err.toStdString();
    EXPECT_TRUE(again.out.isEmpty()) << again.out.toStdString();
    EXPECT_TRUE(again.err.contains("skipped stanza [ssh]: already in the profile file"))
        << again.err.toStdString();
    EXPECT_FALSE(again.err.contains("The keys now live"));
}

TEST(ImportFwknoprc, BadArguments) {
    for (const QStringList& args : QList<QStringList>{{"--import-fwknoprc"},
                                                      {"--import-fwknoprc", kRc, "--host"},
                                                      {"--import-fwknoprc", kRc, "--host", "", "--dry-run"},
                                                      {"--import-fwknoprc", kRc, "--bogus"}}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
    }
    const CliResult missing = RunCli({"--import-fwknoprc", "/nonexistent/rc", "--dry-run"});
    EXPECT_EQ(missing.exitCode, cli::FileUnusable);
}

TEST(SpaKeygen, PrintsTheStanzaAndTheMatchingCommand) {
    const CliResult a = RunCli({"--spa-keygen"});
    const CliResult b = RunCli({"--spa-keygen"});
    ASSERT_EQ(a.exitCode, cli::Success);
    const QList<QByteArray> lines = a.out.split('\n');
    ASSERT_EQ(lines.size(), 8) << a.out.toStdString();
    const QByteArray key = lines[2].mid(24);
    const QByteArray hmac = lines[3].mid(24);
    EXPECT_TRUE(lines[2].startsWith("KEY_BASE64 "));
    EXPECT_TRUE(lines[3].startsWith("HMAC_KEY_BASE64 "));
    EXPECT_EQ(lines[4].simplified(), "HMAC_DIGEST_TYPE SHA256");
    EXPECT_EQ(QByteArray::fromBase64(key).size(), 32);
    EXPECT_EQ(QByteArray::fromBase64(hmac).size(), 64);
    EXPECT_EQ(lines[6], "SP A:tcp/22 K:" + key + " H:" + hmac);
    EXPECT_NE(a.out, b.out);
    EXPECT_EQ(RunCli({"--spa-keygen", "x"}).exitCode, cli::Usage);
}

} // namespace
