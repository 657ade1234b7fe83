#pragma once

#include "app/KnockRunner.h"
#include "profiles/ProfileSession.h"

#include <QMainWindow>
#include <QString>
#include <memory>

class QCheckBox;
class QGroupBox;
class QItemSelection;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarrowin {

class LinkLabel;
class Ticmp;
class TopDockArea;

// What the window works with; empty fields take the program's own.
struct TForm1Setup {
    UserDialogs* dialogs = nullptr;         // the window's Qt dialogs
    QString appDirectory;                   // AppDirectory(); ends with "/"
    QString profilePath;                    // "knock.klf" in appDirectory
    const HostResolver* resolver = nullptr; // SystemResolver()
};

// The main window "Tarrowin Client": host and command, Knock, the profile list and the log pane.
// Every handler runs inside the one error guard (RunGuarded).
class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    explicit TForm1(const TForm1Setup& setup = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    // The log pane's height, by which "Log" grows and shrinks the window.
    static constexpr int kLogMemoHeight = 58;

    // Controls, in the window's declaration order.
    QPlainTextEdit* LogMemo;
    QGroupBox* GroupBox1;
    QLineEdit* HostEdit;
    QPushButton* KnockBtn;
    QTreeWidget* HostListView;
    QPushButton* AddListBtn;
    QCheckBox* CheckBox1;
    QLineEdit* CommandEdit;
    QPushButton* LogBtn;
    QPushButton* RemoveBtn;
    QCheckBox* CheckBoxDelay;
    QMenuBar* MainMenu1;
    QMenu* PopupMenu1;
    LinkLabel* LinkLabel1;
    // The ICMP echo component of the design; nothing in the window sends with it.
    Ticmp* icmp1;

    // Starts a knock run with the command, host and auto delay as they are now; while a run is
    // active, the button reads "Stop" and a press cancels the run.
    void KnockBtnClick();
    void RemoveBtnClick();
    // Creates the empty profile list and runs the start-up unlock; call once, before showing.
    void FormCreate();
    void CheckBox1Click();
    void FormClose();
    void AddListBtnClick();
    // Raised for the item that gains and for the item that loses the selection.
    void HostListViewSelectItem(QTreeWidgetItem* Item, bool Selected);
    // The close-time save offer; false keeps the window open.
    bool FormCloseQuery();
    void LogBtnClick();
    void LinkLabel1Click();

    // Rebuilds HostListView from the profile lines; afterwards nothing is selected.
    void RefreshHostList();
    // Appends one entry to the log pane (CR LF inside an entry breaks the line).
    void AppendLog(const QString& entry);

    const ProfileSession& Profiles() const { return session_; }
    // The start-up unlock asked the program to end.
    bool ExitRequested() const { return exitRequested_; }
    bool KnockRunning() const { return knockRunner_->isRunning(); }

Q_SIGNALS:
    // A knock run has ended (after its error box, if any).
    void knockRunFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    void guarded(const std::function<void()>& handler);
    // Runs one change of the profile list, then shows the list again.
    void changeProfiles(const std::function<void()>& change);
    void listSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void knockRunEnded();
    void updateKnockButton();

    std::unique_ptr<UserDialogs> ownDialogs_;
    UserDialogs& dialogs_;
    const QString appDirectory_;
    const QString profilePath_;
    TopDockArea* clientArea_;
    KnockRunner* knockRunner_;
    ProfileSession session_;
    bool rebuildingList_ = false;
    bool exitRequested_ = false;
    bool centred_ = false;
};

} // namespace tarrowin
