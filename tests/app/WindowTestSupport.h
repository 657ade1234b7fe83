#pragma once

#include "app/LogPane.h"
#include "app/MainWindow.h"
#include "support/ScriptedDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace tarrowin::test {

// The one application object of the suite, on the offscreen platform unless another is set.
QApplication& TestApplication();

// The log pane's lines.
QStringList LogLines(const TForm1& form);

// A window whose dialogs are scripted and whose folder is a fresh temporary one.
class WindowTest : public ::testing::Test {
protected:
    WindowTest();
    ~WindowTest() override;

    // The window, made on first use (FormCreate is not run).
    TForm1& form();
    // The same window, shown and on screen.
    TForm1& shownForm();
    QString appDirectory() const { return folder_.path() + QLatin1Char('/'); }
    QString defaultPath() const { return appDirectory() + QStringLiteral("knock.klf"); }
    // Writes a profile file of these lines at path under password.
    void writeProfileFile(const QString& path, const QStringList& lines, const QString& password);

    ScriptedDialogs dialogs_;
    const HostResolver* resolver_ = nullptr;

private:
    QTemporaryDir folder_;
    std::unique_ptr<TForm1> form_;
};

} // namespace tarrowin::test
