#pragma once

#include "knock/KnockSequencer.h"

#include <QStringList>

// A knock environment that records every call as one event text and never sleeps or sends.
class RecordingEnvironment : public tarrowin::KnockEnvironment {
public:
    explicit RecordingEnvironment(bool autoDelay = true, QString host = QStringLiteral("10.0.0.1"))
        : autoDelay_(autoDelay), host_(std::move(host)) {}

    QString hostText() override { return host_; }
    void appendLog(const QString& line) override { events << QStringLiteral("log:") + line; }
    void showMessage(const QString& text) override { events << QStringLiteral("box:") + text; }
    bool autoDelay() override { return autoDelay_; }
    void knockTcp(qint32 port) override { events << QStringLiteral("tcp(%1)").arg(port); }
    void knockUdp(qint32 port) override { events << QStringLiteral("udp(%1)").arg(port); }
    void sleepMs(qint32 ms) override { events << QStringLiteral("sleep(%1)").arg(ms); }

    QStringList events;

private:
    bool autoDelay_;
    QString host_;
};
