#pragma once

#include "common/QtText.h"
#include "knock/KnockSequencer.h"

#include <QStringList>

// A knock environment that records every call as one event text and never sleeps or sends.
class RecordingEnvironment : public tarrowin::KnockEnvironment {
public:
    explicit RecordingEnvironment(bool autoDelay = true, QString host = QStringLiteral("10.0.0.1"))
        : autoDelay_(autoDelay), host_(std::move(host)) {}

    std::u16string hostText() override { return tarrowin::CoreText(host_); }
    void appendLog(const std::u16string& line) override {
        events << QStringLiteral("log:") + tarrowin::QtText(line);
    }
    void showMessage(const std::u16string& text) override {
        events << QStringLiteral("box:") + tarrowin::QtText(text);
    }
    bool autoDelay() override { return autoDelay_; }
    void knockTcp(std::int32_t port) override { events << QStringLiteral("tcp(%1)").arg(port); }
    void knockUdp(std::int32_t port) override { events << QStringLiteral("udp(%1)").arg(port); }
    void sleepMs(std::int32_t ms) override { events << QStringLiteral("sleep(%1)").arg(ms); }

    QStringList events;

private:
    bool autoDelay_;
    QString host_;
};
