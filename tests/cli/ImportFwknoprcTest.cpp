/*
 * Runs the command-line program on fwknop client configurations and on its own key generator, then
 * checks the exit code, standard output and standard error of each run. RunCli serves the runs
 * that get no input, while RunProgramWithInput feeds the password lines: two where a profile file
 * is created, one where it already exists. Tests that need a profile file keep it in a temporary
 * directory of their own, so they share only the two constants below and can run in any order.
 */
#include "CliRunner.h"
#include "cli/ExitCodes.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

// TARROWIN_TEST_DATA_DIR has to expand to a string literal, because the path is joined to it at
// compile time.
const QString kRc = QStringLiteral(TARROWIN_TEST_DATA_DIR "/fwknoprc/stanzas.fwknoprc");
// Must stay equal to the key of the [ssh] stanza in the data file: one test looks for it in the
// listing, another for its absence from the messages.
const QByteArray kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

TEST(ImportFwknoprc, DryRunShowsTheProfilesWithoutKeys) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    const CliResult r =
        RunCli({"--import-fwknoprc", kRc, "--host", "fallback.example", "--file", file, "--dry-run"});
    EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
    // Both secrets print as "..." in a dry run. The --host value stands in for web and sha512
    // only; the other three lines show a host of their own.
    EXPECT_EQ(r.out, "ssh;gate.example.org;SP A:tcp/22 K:... H:... P:62201\n"
                     "web;fallback.example;SP A:tcp/80,tcp/443 K:... H:... P:40000 S:0.0.0.0\n"
                     "office;192.0.2.7;SP A:udp/1194 K:... H:... P:62201 S:198.51.100.20\n"
                     "sha512;fallback.example;SP A:tcp/22 K:... H:... P:62201 D:sha512\n"
                     "inside;192.0.2.8;SP A:tcp/22 K:... H:... P:62201 T:120 N:198.51.100.30,2222\n");
    // A skipped stanza is no failure: the exit code above is still Success. Here only the name and
    // the colon before the reason are compared, so the wording of the reasons may change.
    for (const char* stanza : {"[gpg]", "[tcp]", "[nohmac]", "[hmacoff]", "[resolve]", "[longkey]"})
        EXPECT_TRUE(r.err.contains(QByteArray("skipped stanza ") + stanza + ": ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("skipped stanza [command]: SERVER_COMMAND is not supported\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("stanza [inside]: passed over VERBOSE (the packet does not depend on it)\n"))
        << r.err.toStdString();
    // Twelve characters are enough to catch a key that is cut short as well as one printed whole.
    // Standard output needs no such check, as it was compared in full.
    EXPECT_FALSE(r.err.contains(kKey.left(12)));
    // Nothing was written, so nothing is said about the keys.
    EXPECT_FALSE(r.err.contains("keys"));
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(ImportFwknoprc, TheKeysGoIntoTheEncryptedFileOnce) {
    QTemporaryDir dir;
    const QString file = dir.filePath("doors.klf");
    // The profile file does not exist yet, so the new password is given twice.
    const CliResult added =
        RunProgramWithInput(kCliPath, {"--import-fwknoprc", kRc, "--host", "h", "--file", file}, "pw\npw\n");
    EXPECT_EQ(added.exitCode, cli::Success) << added.err.toStdString();
    const CliResult list = RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n");
    // Unlike the dry run, the listing prints the real key, which shows that it went through the
    // encrypted file unchanged.
    EXPECT_TRUE(list.out.startsWith("ssh;gate.example.org;SP A:tcp/22 K:" + kKey + " H:"))
        << list.out.toStdString();
    // One line for each of the five profiles that the dry run shows for the same stanzas.
    EXPECT_EQ(list.out.count('\n'), 5);

    const CliResult again =
        RunProgramWithInput(kCliPath, {"--import-fwknoprc", kRc, "--host", "h", "--file", file}, "pw\n");
    EXPECT_EQ(again.exitCode, cli::Success) << again.err.toStdString();
    EXPECT_TRUE(again.out.isEmpty()) << again.out.toStdString();
    EXPECT_TRUE(again.err.contains("skipped stanza [ssh]: already in the profile file"))
        << again.err.toStdString();
    // Comparing the whole listing catches a stanza added twice as well as an entry altered by the
    // second import.
    EXPECT_EQ(RunProgramWithInput(kCliPath, {"--list", "--file", file}, "pw\n").out, list.out);
}

// The advice to remove the rc file's keys comes only when every stanza that holds keys is in
// the profile file, newly or from before.
TEST(ImportFwknoprc, TheKeysAreSaidRemovableOnlyWhenAllCameOver) {
    const QByteArray keys = "KEY_BASE64 " + kKey + "\nHMAC_KEY_BASE64 " + kKey + "\n";
    // What counts is whether a stanza's keys came over, not whether it was skipped. In the fourth
    // case [a] has both keys itself, so those of [default] reach just the skipped [cmd], and both
    // names are expected; in the fifth [a] takes them from [default], so none is left behind.
    // Names are expected in the order of the message, which puts [cmd] before [default] although
    // the file has them the other way round.
    const struct {
        QByteArray rc;
        QByteArray left; // the stanzas named as holding the only copy of their keys; empty: the advice
    } cases[] = {
        {"[a]\nACCESS tcp/22\n" + keys + "[b]\nACCESS tcp/23\n" + keys, ""},
        // A stanza without keys loses none.
        {"[a]\nACCESS tcp/22\n" + keys + "[plain]\nSERVER_COMMAND echo\n", ""},
        {"[a]\nACCESS tcp/22\n" + keys + "[gpg]\nACCESS tcp/22\n" + keys + "USE_GPG Y\n[b]\nACCESS tcp/23\n" + keys +
             "SPOOF_USER x\n",
         "[gpg], [b]"},
        // Keys of [default] reach a skipped stanza only.
        {"[default]\n" + keys + "[a]\nACCESS tcp/22\nKEY_BASE64 " + kKey + "\nHMAC_KEY_BASE64 " + kKey +
             "\n[cmd]\nSERVER_COMMAND echo\n",
         "[cmd], [default]"},
        // ... or reach a stanza that came over.
        {"[default]\n" + keys + "[a]\nACCESS tcp/22\n", ""},
        // A GPG passphrase is a secret of the rc file too.
        {"[a]\nACCESS tcp/22\n" + keys + "[signed]\nUSE_GPG Y\nGPG_SIGNING_PW secret\n", "[signed]"},
        // A stanza the file cannot hold (";" in its name) did not come over.
        {"[a;b]\nACCESS tcp/22\n" + keys, "[a;b]"},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString rc = dir.filePath("fwknoprc");
        QFile out(rc);
        // A short write would leave a different configuration from the one the case describes, so
        // the test stops here.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(c.rc) == c.rc.size());
        // QFile buffers what is written; closing it gets the text to disk before the other process
        // reads it.
        out.close();
        const QString file = dir.filePath("doors.klf");
        const CliResult r =
            RunProgramWithInput(kCliPath, {"--import-fwknoprc", rc, "--host", "h", "--file", file}, "pw\npw\n");
        EXPECT_EQ(r.exitCode, cli::Success) << r.err.toStdString();
        const QByteArray advice = "The keys now live in the encrypted profile file \"" + file.toUtf8() +
                                  "\"; the plain-text keys in \"" + rc.toUtf8() + "\" can be removed.\n";
        // endsWith also requires that this is the last thing said, after the messages about
        // skipped stanzas.
        if (c.left.isEmpty()) {
            EXPECT_TRUE(r.err.endsWith(advice)) << c.rc.toStdString() << r.err.toStdString();
        } else {
            EXPECT_TRUE(r.err.endsWith("The keys of " + c.left + " live only in \"" + rc.toUtf8() +
                                       "\": keep them there.\n"))
                << c.rc.toStdString() << r.err.toStdString();
            // The line above checks only the end of the output; this one rules out the advice
            // anywhere before it.
            EXPECT_FALSE(r.err.contains("can be removed")) << r.err.toStdString();
        }
        // Importing again: what is already there counts as come over.
        const CliResult again =
            RunProgramWithInput(kCliPath, {"--import-fwknoprc", rc, "--host", "h", "--file", file}, "pw\n");
        // Compares two truth values: the advice must appear when no keys are left behind and be
        // absent otherwise.
        EXPECT_EQ(again.err.endsWith(advice), c.left.isEmpty()) << c.rc.toStdString() << again.err.toStdString();
    }
}

TEST(ImportFwknoprc, BadArguments) {
    for (const QStringList& args : QList<QStringList>{{"--import-fwknoprc"},
                                                      {"--import-fwknoprc", kRc, "--host"},
                                                      {"--import-fwknoprc", kRc, "--host", "", "--dry-run"},
                                                      {"--import-fwknoprc", kRc, "--bogus"}}) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
    }
    // There is no --host here, yet the result is not a usage error: the option may be left out,
    // and the unreadable path is what fails.
    const CliResult missing = RunCli({"--import-fwknoprc", "/nonexistent/rc", "--dry-run"});
    EXPECT_EQ(missing.exitCode, cli::FileUnusable);
}

TEST(SpaKeygen, PrintsTheStanzaAndTheMatchingCommand) {
    // Two runs, so that the last comparison can show that the output is not fixed.
    const CliResult a = RunCli({"--spa-keygen"});
    const CliResult b = RunCli({"--spa-keygen"});
    ASSERT_EQ(a.exitCode, cli::Success);
    const QList<QByteArray> lines = a.out.split('\n');
    // Seven line ends split into eight parts. The assertion also guards the fixed indexes used
    // below.
    ASSERT_EQ(lines.size(), 8) << a.out.toStdString();
    // Values start at column 24 whatever the length of the keyword before them; a change to the
    // padding has to be followed here.
    const QByteArray key = lines[2].mid(24);
    const QByteArray hmac = lines[3].mid(24);
    EXPECT_TRUE(lines[2].startsWith("KEY_BASE64 "));
    EXPECT_TRUE(lines[3].startsWith("HMAC_KEY_BASE64 "));
    EXPECT_EQ(lines[4].simplified(), "HMAC_DIGEST_TYPE SHA256");
    // fromBase64 ignores characters outside its alphabet, so stray spaces would pass here, but the
    // exact comparison of the command below would catch them.
    EXPECT_EQ(QByteArray::fromBase64(key).size(), 32);
    EXPECT_EQ(QByteArray::fromBase64(hmac).size(), 64);
    EXPECT_EQ(lines[6], "SP A:tcp/22 K:" + key + " H:" + hmac);
    EXPECT_NE(a.out, b.out);
    EXPECT_EQ(RunCli({"--spa-keygen", "x"}).exitCode, cli::Usage);
}

} // namespace
