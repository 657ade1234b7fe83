#pragma once

#include "app/KnockRunner.h"
#include "profiles/ProfileSession.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QCheckBox;
class QGroupBox;
class QItemSelection;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPushButton;
class QSessionManager;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarrowin {

class LinkLabel;
class LogPane;
class IcmpComponent;
class TopDockArea;

// What the window works with; empty fields take the program's own.
struct TForm1Setup {
    UserDialogs* dialogs = nullptr;         // the window's Qt dialogs
    QString appDirectory;                   // ProfileDirectory(); ends with "/"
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
    // The window is never narrower than its inputs and buttons.
    static constexpr int kMinimumWidth = 680;

    // Controls, in the window's declaration order.
    LogPane* LogMemo;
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
    IcmpComponent* icmp1;

    // Starts a knock run with the command, host and auto delay as they are now; while a run is
    // active, the button reads "Stop" and a press cancels the run, unless it comes within the
    // double-click interval of the press that started it.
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
    // Shows or hides the log pane; a window that is neither maximised nor full screen grows or
    // shrinks by the pane's height, never below its minimum height.
    void LogBtnClick();
    void LinkLabel1Click();

    // Rebuilds HostListView from the profile lines; afterwards nothing is selected.
    void RefreshHostList();
    // Appends one entry to the log pane (CR LF inside an entry breaks the line).
    void AppendLog(const QString& entry);

    // Closes the window as its close button does, for a request from outside (SIGTERM, SIGHUP, SIGINT):
    // the save question comes while the list is unsaved. A prompt or box that is open is first
    // dismissed as Escape would; a close already asking its questions is left to the user. During
    // the start-up unlock, when nothing can be unsaved yet, the program is asked to end.
    void requestClose();
    // The session manager's request to save before the session ends: the close-time questions,
    // asked without closing the window. Saving binds the list to the file written, so that nothing
    // is asked again; what the user chose to discard is not asked about again at the close.
    void commitSessionData(QSessionManager& manager);

    const ProfileSession& Profiles() const { return session_; }
    // The start-up unlock asked the program to end.
    bool ExitRequested() const { return exitRequested_; }
    bool KnockRunning() const { return knockRunner_->isRunning(); }

Q_SIGNALS:
    // A knock run has ended (after its error box, if any).
    void knockRunFinished();
    // The close-time questions ended with the window open: the user went back to it.
    void stayedOpen();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    void guarded(const std::function<void()>& handler);
    // Runs one change of the profile list, then shows the list again.
    void changeProfiles(const std::function<void()>& change);
    void listSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void knockRunEnded();
    void updateKnockButton();
    void updateMinimumSize();
    // Enter in the host or the command line starts a knock as the button does.
    void inputReturnPressed();
    // For a one-time command: takes the next sequence of its profile (the selected one, or else the
    // first, whose host and command are those of the inputs) and returns the command that knocks
    // it; the inputs then show what the profile has left. Throws Exception when there is none.
    QString takeOneTimeSequence();
    // Selects the profile at index and scrolls it into view, without copying it into the inputs.
    void selectProfileRow(int index);
    // The close-time offer would ask: a list no file holds, or changes whose write failed.
    bool hasUnsavedProfiles() const;
    // The close-time offer, unless the list is as the user chose to discard it at the session's end.
    bool closeQuery();
    void setControlDescriptions();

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
    bool creating_ = false;
    bool closeFlowRunning_ = false;
    int dismissTries_ = 0;
    std::optional<TextList> discardedAtSessionEnd_;
    QElapsedTimer runStarted_;
    // The turn of a knock on a one-time door of the bound file, held until its run ends.
    std::shared_ptr<void> oneTimeTurn_;
};

} // namespace tarrowin
