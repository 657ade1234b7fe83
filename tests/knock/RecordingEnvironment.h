/*
 * Turns each log line, message box, knock and sleep of a sequence into one text in a single list,
 * so a test can check what was done and in which order. The host and the auto-delay setting are
 * answered from stored values and leave no event.
 */
#pragma once

#include "knock/KnockSequencer.h"
#include "support/TestText.h"

#include <string>
#include <vector>

// A knock environment that records every call as one event text (UTF-8) and never sleeps or sends.
class RecordingEnvironment : public tarrowin::KnockEnvironment {
public:
    explicit RecordingEnvironment(bool autoDelay = true, tarrowin::test::AnyText host = u"10.0.0.1")
        : autoDelay_(autoDelay), host_(std::move(host.value)) {}

    std::u16string hostText() override { return host_; }
    void appendLog(const std::u16string& line) override { events.push_back("log:" + tarrowin::Utf8(line)); }
    void showMessage(const std::u16string& text) override { events.push_back("box:" + tarrowin::Utf8(text)); }
    bool autoDelay() override { return autoDelay_; }
    void setAutoDelay(bool on) { autoDelay_ = on; }
    // The port is recorded as it was given, with no cut to 16 bits: 65536 gives "tcp(65536)".
    void knockTcp(std::int32_t port) override { events.push_back("tcp(" + std::to_string(port) + ")"); }
    void knockUdp(std::int32_t port) override { events.push_back("udp(" + std::to_string(port) + ")"); }
    void sleepMs(std::int32_t ms) override { events.push_back("sleep(" + std::to_string(ms) + ")"); }

    tarrowin::test::Events events;

private:
    bool autoDelay_;
    std::u16string host_;
};
