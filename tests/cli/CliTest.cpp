/*
 * Starts the built command-line program as a child process and checks its exit status and the text
 * on its two output streams, from help and usage errors to real knocks on loopback. Runs that only
 * need a final result go through RunCli, while tests that watch a live process or replace its
 * standard output drive QProcess themselves. Where a knock has to be observed, a loopback listener
 * or receiver is opened first, its port is put into the command, and the expected log is built
 * from the same port. The tests share only the expected header line, so they can run in any order.
 */
#include "CliRunner.h"
#include "cli/ExitCodes.h"
#include "support/LoopbackTcpListener.h"
#include "support/LoopbackUdpReceiver.h"
#include "support_qt/QtBridge.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarrowin;
using namespace tarrowin::test;

namespace {

const QByteArray kHeader = "Send to Host:127.0.0.1 Strategy:Port Knocking(PK) \n";

TEST(Cli, HelpAndVersion) {
    const CliResult help = RunCli({"--help"});
    EXPECT_EQ(help.exitCode, cli::Success);
    EXPECT_TRUE(help.out.startsWith("Usage: tarrowin-knock [--no-auto-delay] HOST COMMAND\n"));
    EXPECT_TRUE(help.err.isEmpty());
    // Fits a terminal of 80 columns (the profile file's path aside, which is the machine's).
    for (const QByteArray& line : help.out.split('\n')) {
        if (!line.startsWith("Default profile file: ")) {
            EXPECT_LE(QString::fromUtf8(line).size(), 80) << line.toStdString();
        }
    }
    const CliResult h = RunCli({"-h"});
    EXPECT_EQ(h.exitCode, cli::Success);
    // Both spellings have to give the same text, so the width check above covers -h as well.
    EXPECT_EQ(h.out, help.out);

    const CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.exitCode, cli::Success);
    EXPECT_EQ(version.out, QByteArray("tarrowin-knock " TARROWIN_VERSION "\n"));
}

// The first table checks only the status, the empty standard output and the message prefix, for
// too few words, too many words, a repeated option and an empty host. The second also fixes the
// wording, so a changed message has to be changed here too.
TEST(Cli, BadUsage) {
    const QList<QStringList> cases{
        {},
        {"127.0.0.1"},
        {"127.0.0.1", "PKT1", "extra"},
        {"--no-auto-delay"},
        {"--no-auto-delay", "127.0.0.1"},
        {"--bogus", "127.0.0.1", "PKT1"},
        {"--no-auto-delay", "--no-auto-delay", "127.0.0.1", "PKT1"},
        {"", "PKT1"},
        {"--help", "extra"},
        {"--version", "extra"},
        {"-h", "extra"},
    };
    for (const QStringList& args : cases) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.startsWith("tarrowin-knock: ")) << r.err.toStdString();
    }
    // The message says what is wrong with the word, rather than taking it for a host.
    const QList<std::pair<QStringList, QByteArray>> messages{
        {{"--list", "--no-auto-delay", "--profile", "home"}, "--list and --profile are two modes: give one"},
        {{"-h", "--version"}, "-h and --version are two modes: give one"},
        {{"--list", "--file", "f.klf", "--list"}, "--list is given twice"},
        {{"--no-auto-delay", "--profile"}, "--profile needs NAME"},
        {{"--profile", "--file", "f.klf"}, "--profile needs NAME"},
        {{"--list=x"}, "--list takes no value"},
        {{"--no-auto-delay=1", "127.0.0.1", "PKT1"}, "--no-auto-delay takes no value"},
        {{"--bogus=1", "127.0.0.1", "PKT1"}, "unknown option '--bogus=1'"},
        // A mode takes exactly its operands: an option never stands in for a missing one.
        {{"--add", "n", "127.0.0.1", "--dry-run"}, "--add needs NAME HOST COMMAND"},
        {{"--spa-keygen", "--add", "n", "127.0.0.1"}, "--add needs NAME HOST COMMAND"},
        {{"--profile", "x", "--", "--verify", "22"}, "unexpected argument '--verify'"},
        {{"--ping"}, "--ping needs HOST"},
        {{"--list", "extra"}, "unexpected argument 'extra'"},
        {{"--file", "f.klf"}, "--file goes with a mode such as --list or --profile NAME"},
        {{"-x", "PKT1"}, "unknown option '-x'"},
        {{"127.0.0.1", "PKT1", "extra"}, "unexpected argument 'extra'"},
    };
    for (const auto& [args, message] : messages) {
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::Usage) << args.join(' ').toStdString();
        // Only the start is compared, so further text may follow the message on standard error.
        EXPECT_TRUE(r.err.startsWith("tarrowin-knock: " + message)) << r.err.toStdString();
    }
}

// The strategy letters alone are too short to run. One more character is enough: "PKx" in a later
// test succeeds although it knocks on nothing.
TEST(Cli, ShortCommandNeedsMoreParams) {
    const CliResult r = RunCli({"127.0.0.1", "PK"});
    EXPECT_EQ(r.exitCode, cli::NeedMoreParams);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err, QByteArray("tarrowin-knock: Need more params\n"));
}

// The second T is followed directly by U, so its port is the empty text. With port 40000 the log
// shows ">>tcp:40000" and then a bare ">>tcp:", the error quotes '', and U2 is never reached.
TEST(Cli, ConversionErrorEndsTheRunAfterItsLine) {
    const ClosedLoopbackPort closed;
    const CliResult r =
        RunCli({"--no-auto-delay", "127.0.0.1", QStringLiteral("PKT%1 TU2").arg(closed.port())});
    EXPECT_EQ(r.exitCode, cli::ConversionError);
    EXPECT_EQ(r.out, kHeader + ">>tcp:" + QByteArray::number(closed.port()) + "\n>>tcp:\n");
    EXPECT_EQ(r.err, QByteArray("tarrowin-knock: '' is not a valid integer value\n"));
}

// A prefix the client does not act on sends nothing, and a script must not go on as if it had
// knocked: one line on standard error and the status of a command too short to run.
TEST(Cli, OtherPrefixSendsNothingAndSaysSo) {
    LoopbackTcpListener listener;
    LoopbackUdpReceiver receiver;
    // Both ports are really open, so a knock sent in spite of the refusal would be seen by the
    // checks after the loops.
    const QString ports = QStringLiteral("T%1U%2").arg(listener.port()).arg(receiver.port());
    // Wrong order, wrong case and a leading space are all refused. The last command begins with
    // Qt's own place markers: its first two characters, "%1", have to appear in the message as
    // they are.
    for (const QString& command : {"KP" + ports, "pk" + ports, "Pk" + ports, " PK" + ports, "%1%2" + ports}) {
        // Each command also runs with --verify, where the refusal has to come before any door
        // check: the status and the message stay the same and standard output stays empty.
        for (const QStringList& before : {QStringList{}, QStringList{"--verify", "1"}}) {
            const CliResult r = RunCli(before + QStringList{"--no-auto-delay", "127.0.0.1", command});
            EXPECT_EQ(r.exitCode, cli::NeedMoreParams) << command.toStdString();
            EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
            EXPECT_EQ(r.err,
                      QStringLiteral("tarrowin-knock: the command starts with '%1', not with a strategy "
                                     "this client acts on (PK or SP): nothing was sent\n")
                          .arg(command.left(2))
                          .toUtf8());
        }
    }
    EXPECT_TRUE(listener.connections().empty());
    // The absence of a datagram can only be shown by waiting a while, here 200 ms after the last
    // run.
    EXPECT_FALSE(receiver.receive(std::chrono::milliseconds(200)).has_value());
}

TEST(Cli, LineBreaksInALogLineArePrintedAsLineFeeds) {
    // Only the header is logged: no knock, so the host is never looked up.
    const CliResult r = RunCli({"a\rb\r\nc", "PKx"});
    EXPECT_EQ(r.exitCode, cli::Success);
    EXPECT_EQ(r.out, QByteArray("Send to Host:a\nb\nc Strategy:Port Knocking(PK) \n"));
}

TEST(Cli, KnocksEndToEnd) {
    LoopbackTcpListener listener;
    const ClosedLoopbackPort closed;
    LoopbackUdpReceiver receiver;
    // %1 stands twice in the command, so the listener is knocked on before and after the closed
    // port. Two connections therefore show that a refused knock does not stop the sequence.
    const QString command =
        QStringLiteral("PKT%1T%2T%1U%3").arg(listener.port()).arg(closed.port()).arg(receiver.port());
    const CliResult r = RunCli({"--no-auto-delay", "127.0.0.1", command});
    EXPECT_EQ(r.exitCode, cli::Success);
    EXPECT_EQ(r.out, kHeader + QStringLiteral(">>tcp:%1\n>>tcp:%2\n>>tcp:%1\n>>udp:%3\n")
                                   .arg(listener.port())
                                   .arg(closed.port())
                                   .arg(receiver.port())
                                   .toLatin1());
    EXPECT_TRUE(r.err.isEmpty());
    const auto connections = listener.waitForEnded(2);
    ASSERT_EQ(connections.size(), 2u);
    for (const auto& c : connections) {
        EXPECT_EQ(c.bytes, "kljkllkl\r\n");
        // The client has to close its side in the ordinary way; a reset would be a different end.
        EXPECT_EQ(c.end, StreamEnd::EndOfStream);
    }
    const auto datagram = receiver.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_FALSE(datagram->payload.empty());
}

TEST(Cli, AutoDelayIsOnByDefault) {
    QElapsedTimer timer;
    timer.start();
    const CliResult r = RunCli({"127.0.0.1", "PKT37215T37216T37217"});
    // Three knocks with a pause of 500 ms after each, the last included, make at least 1500 ms.
    // Only a lower bound is checked, since starting the process adds time of its own.
    EXPECT_GE(timer.elapsed(), 1500);
    EXPECT_EQ(r.exitCode, cli::Success);
    EXPECT_EQ(r.out, kHeader + ">>tcp:37215\n>>AutoDelay:500ms\n>>tcp:37216\n>>AutoDelay:500ms\n"
                               ">>tcp:37217\n>>AutoDelay:500ms\n");
}

TEST(Cli, LinesArriveAsTheyHappen) {
    QProcess process;
    // The ten-minute pause is far longer than the test waits, so the log line can only be seen if
    // it is written out before the pause begins.
    process.start(kCliPath, {"127.0.0.1", "PKD600000 T1"});
    QByteArray out;
    // Output may arrive in pieces, so it is gathered until the pause line is complete. The loop
    // also ends when nothing more comes within 30 seconds, and the comparison below then fails.
    while (!out.contains(">>Delay:600000ms\n") && process.waitForReadyRead(30000)) {
        out += process.readAllStandardOutput();
    }
    // The pause line is there while the pause itself is still going on.
    EXPECT_EQ(out, kHeader + ">>Delay:600000ms\n");
    EXPECT_EQ(process.state(), QProcess::Running);
    // Ends the pause early, so that the T1 after it is never knocked.
    process.kill();
    process.waitForFinished();
}

// A knock whose host cannot be resolved sent nothing: the run goes on, and the exit status says so.
TEST(Cli, AHostThatCannotBeResolvedEndsWithItsOwnStatus) {
    const QList<std::pair<QStringList, QByteArray>> cases{
        {{"-6", "127.0.0.1"}, "address family not supported by protocol"},
        {{"-4", "::1"}, "address family not supported by protocol"},
        {{"fe80::1%no-such-interface"}, "no such device or address"},
    };
    // Each pair is copied, not referenced, because the argument list is extended below.
    for (auto [args, why] : cases) {
        args << "PKT1U2";
        args.prepend("--no-auto-delay");
        const CliResult r = RunCli(args);
        EXPECT_EQ(r.exitCode, cli::NotResolved) << args.join(' ').toStdString();
        // Both knocks are still logged although neither could be sent, which shows that the run
        // went on after the first failure.
        EXPECT_TRUE(r.out.endsWith(">>tcp:1\n>>udp:2\n")) << r.out.toStdString();
        // One line for the whole run, naming the host, in the words of the C library.
        EXPECT_EQ(r.err, "tarrowin-knock: cannot knock on '" + args.at(args.size() - 2).toLocal8Bit() +
                             "': " + why + "\n");
    }
}

// `| head -1` once head has gone: every write of the log fails with a broken pipe, and the knocks
// still go out.
TEST(Cli, AReaderThatGoesAwayDoesNotCutTheSequenceShort) {
    LoopbackTcpListener listener;
    QProcess process;
    // This runs in the child before the program is loaded, after QProcess has set up its own
    // channels, so the dup2 replaces the standard output given by Qt. With the read end closed
    // first, the pipe has no reader from the very first write.
    process.setChildProcessModifier([] {
        int ends[2];
        if (::pipe(ends) == 0) {
            ::close(ends[0]);
            ::dup2(ends[1], STDOUT_FILENO);
            ::close(ends[1]);
        }
    });
    process.start(kCliPath,
                  {"--no-auto-delay", "127.0.0.1", QStringLiteral("PKT%1T%1T%1").arg(listener.port())});
    ASSERT_TRUE(process.waitForFinished(30000));
    // A write to a pipe without a reader raises SIGPIPE, which by default kills the process, so a
    // normal exit is checked apart from the status.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), cli::Success) << process.readAllStandardError().toStdString();
    EXPECT_EQ(listener.waitForEnded(3).size(), 3);
}

TEST(Cli, AnOutputThatCannotBeWrittenIsAnError) {
    const ClosedLoopbackPort closed;
    // Three ways of producing output are tried: the log of a knock, the help text and a generated
    // key. Writes to /dev/full fail as on a full disk.
    for (const QStringList& args :
         {QStringList{"--no-auto-delay", "127.0.0.1", QStringLiteral("PKT%1").arg(closed.port())},
          QStringList{"--help"}, QStringList{"--spa-keygen"}}) {
        QProcess process;
        process.setStandardOutputFile(QStringLiteral("/dev/full"));
        process.start(kCliPath, args);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), cli::OutputFailed) << args.join(' ').toStdString();
        EXPECT_TRUE(
            process.readAllStandardError().startsWith("tarrowin-knock: cannot write to standard output: "))
            << args.join(' ').toStdString();
    }
    // A standard output the caller closed: nothing else takes its number, and the run says so.
    const CliResult closedOutput = RunProgram("/bin/sh", {"-c", "exec \"$0\" --help >&-", kCliPath});
    EXPECT_EQ(closedOutput.exitCode, cli::OutputFailed);
    EXPECT_TRUE(closedOutput.err.startsWith("tarrowin-knock: cannot write to standard output: "))
        << closedOutput.err.toStdString();
}

} // namespace
