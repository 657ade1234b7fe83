#include "cli/KnockMode.h"

#include "cli/CliMode.h"
#include "cli/ExitCodes.h"
#include "common/Exception.h"
#include "knock/NetworkKnock.h"

namespace tarrowin::cli {

namespace {

// The knocks on the network, with the log and the message box on the console.
class ConsoleKnockEnvironment : public NetworkKnockEnvironment {
public:
    ConsoleKnockEnvironment(QString host, bool autoDelay) : host_(std::move(host)), autoDelay_(autoDelay) {}

    QString hostText() override { return host_; }
    bool autoDelay() override { return autoDelay_; }
    void appendLog(const QString& line) override {
        // An entry may hold a line break (a failure text); PrintLine folds it.
        PrintLine(stdout, line);
    }
    void showMessage(const QString& text) override {
        PrintLine(stderr, text);
        neededMoreParams_ = neededMoreParams_ || text == QLatin1String(NeedMoreParamsMessage);
    }
    bool neededMoreParams() const { return neededMoreParams_; }

private:
    QString host_;
    bool autoDelay_;
    bool neededMoreParams_ = false;
};

} // namespace

int RunKnockMode(const QStringList& args) {
    QStringList positional = args;
    bool autoDelay = true;
    if (!positional.isEmpty() && positional.first() == QLatin1String("--no-auto-delay")) {
        autoDelay = false;
        positional.removeFirst();
    }
    if (!positional.isEmpty() && positional.first().startsWith(QLatin1String("--"))) {
        return UsageError(QStringLiteral("unknown option '%1'").arg(positional.first()));
    }
    if (positional.size() != 2) {
        return UsageError(QStringLiteral("expected HOST and COMMAND"));
    }
    return RunKnock(positional[0], positional[1], autoDelay);
}

int RunKnock(const QString& host, const QString& command, bool autoDelay) {
    ConsoleKnockEnvironment env(host, autoDelay);
    try {
        RunKnockCommand(command, env);
    } catch (const EConvertError& e) {
        PrintLine(stderr, e.message());
        return ConversionError;
    }
    return env.neededMoreParams() ? NeedMoreParams : Success;
}

} // namespace tarrowin::cli
