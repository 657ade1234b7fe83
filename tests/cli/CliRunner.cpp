#include "CliRunner.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace tarrowin::test {

CliResult RunProgramWithInput(const QString& program, const QStringList& args, const QByteArray& input,
                              int timeoutMs) {
    QProcess process;
    process.start(program, args);
    CliResult result;
    const bool started = process.waitForStarted();
    if (started) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!started || !process.waitForFinished(timeoutMs)) {
        ADD_FAILURE() << program.toStdString() << " did not run to its end";
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace tarrowin::test
