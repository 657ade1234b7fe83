#include "app/MainWindow.h"

#include "app/ApplicationTitle.h"
#include "app/HandlerGuard.h"
#include "app/IcmpComponent.h"
#include "app/LinkLabel.h"
#include "app/LogPane.h"
#include "app/PasswordMask.h"
#include "app/ProfileListItem.h"
#include "app/QtText.h"
#include "app/QtUserDialogs.h"
#include "app/SingleLineInput.h"
#include "app/TopDockArea.h"
#include "knock/KnockSequencer.h"
#include "knock/OneTimeSequences.h"
#include "profiles/ProfileFileLock.h"
#include "profiles/ProfileFile.h"
#include "profiles/ProfileList.h"
#include "profiles/ProfileLocation.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSessionManager>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

namespace tarrowin {

namespace {

const QString kWebPage = QStringLiteral(TARROWIN_WEB_PAGE);
const QString kKnockCaption = QStringLiteral("Knock");
const QString kStopCaption = QStringLiteral("Stop");
const QString kKnockTip =
    QStringLiteral("Knock on the host with the command (Enter in either line does the same)");
const QString kStopTip = QStringLiteral("Stop the knock run");

// An open prompt or box is dismissed before a close from outside; one that stays open after this
// many tries (one every interval) no longer holds the close back.
constexpr int kDismissTries = 20;
constexpr int kDismissInterval = 50;

// What a screen reader says for a control, and its tooltip.
void Describe(QWidget& control, const QString& name, const QString& description) {
    control.setAccessibleName(name);
    control.setAccessibleDescription(description);
    control.setToolTip(description);
}

// Tahoma and Trebuchet MS at 8 points (11 pixels at 96 dpi). Where they are missing, a
// condensed sans of similar width keeps the captions inside their designed boxes.
QFont WindowFont(const QString& family) {
    QFont font;
    font.setFamilies({family, QStringLiteral("DejaVu Sans Condensed")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

template <typename Control> Control* Place(QWidget* parent, int left, int top, int width, int height) {
    auto* control = new Control(parent);
    control->setGeometry(left, top, width, height);
    return control;
}

QPushButton* PlaceButton(QWidget* parent, const QString& caption, int left, int top, int width, int height) {
    auto* button = Place<QPushButton>(parent, left, top, width, height);
    button->setText(caption);
    return button;
}

} // namespace

TForm1::TForm1(const TForm1Setup& setup, QWidget* parent)
    : QMainWindow(parent), ownDialogs_(setup.dialogs ? nullptr
                                                     : std::make_unique<QtUserDialogs>(ApplicationTitle(
                                                           QCoreApplication::applicationFilePath()))),
      dialogs_(setup.dialogs ? *setup.dialogs : *ownDialogs_),
      appDirectory_(setup.appDirectory.isEmpty() ? QtText(ProfileDirectory()) : setup.appDirectory),
      profilePath_(setup.profilePath.isEmpty() ? appDirectory_ + QStringLiteral("knock.klf")
                                               : setup.profilePath),
      knockRunner_(new KnockRunner(setup.resolver ? *setup.resolver : SystemResolver(), this)) {
    createControls();
    connectHandlers();
}

TForm1::~TForm1() {
    // The run's thread uses the resolver and posts to this window: it ends before either goes.
    knockRunner_->stopAndWait();
}

void TForm1::createControls() {
    setWindowTitle(QStringLiteral("Tarrowin Client"));
    setFont(WindowFont(QStringLiteral("Tahoma")));
    setBackgroundRole(QPalette::Button);

    // An empty main menu takes no room, as a menu without entries shows no bar.
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    setMenuBar(MainMenu1);
    MainMenu1->hide();
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));

    clientArea_ = new TopDockArea(this);
    // The designed client area is one pixel higher than the controls docked in it.
    clientArea_->setBottomSpace(1);
    clientArea_->setBackgroundRole(QPalette::Button);
    clientArea_->setAutoFillBackground(true);
    setCentralWidget(clientArea_);

    LogMemo = new LogPane;
    GroupBox1 = new QGroupBox;
    HostListView = new QTreeWidget;

    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    clientArea_->dock(GroupBox1, 97);

    HostEdit = Place<QLineEdit>(GroupBox1, 3, 18, 473, 21);
    KeepSingleLine(*HostEdit);
    HostEdit->setText(QStringLiteral("127.0.0.1"));
    KnockBtn = PlaceButton(GroupBox1, kKnockCaption, 515, 18, 64, 25);
    AddListBtn = PlaceButton(GroupBox1, QStringLiteral("Add"), 515, 50, 64, 25);
    CheckBox1 = Place<QCheckBox>(GroupBox1, 482, 50, 27, 17);
    CheckBox1->setChecked(true);
    CommandEdit = Place<QLineEdit>(GroupBox1, 3, 49, 473, 21);
    KeepSingleLine(*CommandEdit);
    CommandEdit->setText(QStringLiteral("PKT37215T37216T37217"));
    SetPasswordMask(*CommandEdit, true);
    // Any host or command a profile file holds fits, so that selecting a profile never cuts one.
    for (QLineEdit* edit : {HostEdit, CommandEdit})
        edit->setMaxLength(static_cast<int>(kMaxProfileTextLength));
    LogBtn = PlaceButton(GroupBox1, QStringLiteral("Log"), 616, 19, 56, 23);
    RemoveBtn = PlaceButton(GroupBox1, QStringLiteral("Remove"), 616, 50, 56, 23);
    CheckBoxDelay = Place<QCheckBox>(GroupBox1, 370, 74, 106, 17);
    CheckBoxDelay->setText(QStringLiteral("Auto Delay 500ms"));
    CheckBoxDelay->setChecked(true);
    // The designed width leaves the caption little room beside the box; where the font is wider
    // than the design's, the box grows to the left, its right edge kept in line with the inputs.
    CheckBoxDelay->setStyleSheet(QStringLiteral("QCheckBox { spacing: 2px; }"));
    if (const int needed = CheckBoxDelay->sizeHint().width(); needed > CheckBoxDelay->width()) {
        const QRect designed = CheckBoxDelay->geometry();
        CheckBoxDelay->setGeometry(designed.right() + 1 - needed, designed.top(), needed, designed.height());
    }
    LinkLabel1 = Place<LinkLabel>(GroupBox1, 3, 75, 124, 19);
    LinkLabel1->setAddress(kWebPage);

    HostListView->setObjectName(QStringLiteral("HostListView"));
    HostListView->setColumnCount(2);
    HostListView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Host")});
    HostListView->setRootIsDecorated(false);
    HostListView->setItemsExpandable(false);
    HostListView->setUniformRowHeights(true);
    HostListView->setSelectionMode(QAbstractItemView::SingleSelection);
    HostListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    HostListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    HostListView->header()->setSectionsMovable(false);
    HostListView->header()->setSectionResizeMode(QHeaderView::Stretch);
    HostListView->installEventFilter(this);
    clientArea_->dock(HostListView, 150, TopDockArea::Room::Take);
    // However low the window, the list keeps its header.
    HostListView->setMinimumHeight(HostListView->header()->sizeHint().height() +
                                   2 * HostListView->frameWidth());

    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    LogMemo->setFont(WindowFont(QStringLiteral("Trebuchet MS")));
    LogMemo->setMinimumHeight(kLogMemoHeight);
    LogMemo->hide();
    clientArea_->dock(LogMemo, kLogMemoHeight, TopDockArea::Room::Take);

    QWidget::setTabOrder(LogMemo, HostEdit);
    QWidget::setTabOrder(HostEdit, KnockBtn);
    QWidget::setTabOrder(KnockBtn, AddListBtn);
    QWidget::setTabOrder(AddListBtn, CheckBox1);
    QWidget::setTabOrder(CheckBox1, CommandEdit);
    QWidget::setTabOrder(CommandEdit, LogBtn);
    QWidget::setTabOrder(LogBtn, RemoveBtn);
    QWidget::setTabOrder(RemoveBtn, CheckBoxDelay);
    QWidget::setTabOrder(CheckBoxDelay, LinkLabel1);
    QWidget::setTabOrder(LinkLabel1, HostListView);
    HostEdit->setFocus();
    // Enter presses the focused button, as Space does.
    for (QPushButton* button : {KnockBtn, AddListBtn, LogBtn, RemoveBtn})
        button->setAutoDefault(true);

    updateMinimumSize();
    resize(680, 248);

    setControlDescriptions();

    icmp1 = new IcmpComponent(this);
    icmp1->SetAddress(static_cast<std::uint32_t>(-1));
    icmp1->SetHostName("255.255.255.255");
    icmp1->SetTimeout(3000);
    icmp1->SetHostIP("255.255.255.255");
    icmp1->SetStatus(0);
    icmp1->SetAlwaysResolve(false);
}

void TForm1::setControlDescriptions() {
    Describe(*HostEdit, QStringLiteral("Host"),
             QStringLiteral("The host to knock on: a name, an IPv4 address or an IPv6 address"));
    HostEdit->setPlaceholderText(QStringLiteral("Host name or address"));
    Describe(*CommandEdit, QStringLiteral("Knock command"),
             QStringLiteral("PK followed by T (TCP knock), U (UDP knock) and D (pause in ms) tokens, "
                            "such as PKT7000U7001D200T7002"));
    CommandEdit->setPlaceholderText(QStringLiteral("Knock command, such as PKT7000U7001T7002"));
    Describe(*CheckBox1, QStringLiteral("Mask the knock command"),
             QStringLiteral("While checked, the knock command shows as asterisks"));
    Describe(*KnockBtn, kKnockCaption, kKnockTip);
    Describe(*AddListBtn, AddListBtn->text(),
             QStringLiteral("Keep the host and command as a new profile, under a name you give"));
    Describe(*RemoveBtn, RemoveBtn->text(), QStringLiteral("Remove the selected profile"));
    Describe(*LogBtn, LogBtn->text(), QStringLiteral("Show or hide the log of the knock runs"));
    Describe(*CheckBoxDelay, CheckBoxDelay->text(), QStringLiteral("Pause 500 ms after every knock"));
    Describe(*LinkLabel1, QStringLiteral("Product web page"),
             QStringLiteral("Open %1 in your web browser").arg(kWebPage));
    Describe(*HostListView, QStringLiteral("Saved profiles"),
             QStringLiteral("Selecting a profile copies its host and command into the two lines"));
    Describe(*LogMemo, QStringLiteral("Log"), QStringLiteral("Every step of every knock run"));
}

void TForm1::connectHandlers() {
    connect(KnockBtn, &QPushButton::clicked, this, [this] { KnockBtnClick(); });
    connect(RemoveBtn, &QPushButton::clicked, this, [this] { RemoveBtnClick(); });
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    connect(AddListBtn, &QPushButton::clicked, this, [this] { AddListBtnClick(); });
    connect(LogBtn, &QPushButton::clicked, this, [this] { LogBtnClick(); });
    connect(LinkLabel1, &LinkLabel::clicked, this, [this] { LinkLabel1Click(); });
    connect(HostEdit, &QLineEdit::returnPressed, this, &TForm1::inputReturnPressed);
    connect(CommandEdit, &QLineEdit::returnPressed, this, &TForm1::inputReturnPressed);
    connect(HostListView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TForm1::listSelectionChanged);

    connect(knockRunner_, &KnockRunner::logLine, this, &TForm1::AppendLog);
    // A box that comes after the run has ended finds the button reading "Knock" again.
    connect(knockRunner_, &KnockRunner::messageRequested, this, [this](const QString& text) {
        updateKnockButton();
        guarded([&] { dialogs_.showMessage(CoreView(text)); });
    });
    connect(knockRunner_, &KnockRunner::failed, this, [this](const QString& errorText) {
        updateKnockButton();
        guarded([&] { throw Exception(CoreText(errorText)); });
    });
    connect(knockRunner_, &KnockRunner::finished, this, &TForm1::knockRunEnded);
}

void TForm1::guarded(const std::function<void()>& handler) {
    RunGuarded(dialogs_, handler);
}

void TForm1::KnockBtnClick() {
    guarded([this] {
        if (knockRunner_->isRunning()) {
            // The second click of a double click on "Knock" lands on "Stop": it is not a stop.
            if (runStarted_.elapsed() >= QApplication::doubleClickInterval())
                knockRunner_->cancel();
            return;
        }
        const QString command =
            IsOneTimeCommand(CoreView(CommandEdit->text())) ? takeOneTimeSequence() : CommandEdit->text();
        knockRunner_->start({command, HostEdit->text(), CheckBoxDelay->isChecked()});
        runStarted_.start();
        updateKnockButton();
    });
}

QString TForm1::takeOneTimeSequence() {
    const std::u16string host(CoreView(HostEdit->text()));
    const std::u16string command(CoreView(CommandEdit->text()));
    ParseOneTimeCommand(command);
    const auto matches = [&](int row) {
        if (row < 0 || static_cast<std::size_t>(row) >= session_.ProfileLines.size())
            return false;
        const std::u16string& line = session_.ProfileLines.at(static_cast<std::size_t>(row));
        return ProfileEntryHost(line) == host && ProfileEntryCommand(line) == command;
    };
    QTreeWidgetItem* selected = HostListView->selectedItems().value(0);
    int row = selected ? HostListView->indexOfTopLevelItem(selected) : -1;
    for (int i = 0; !matches(row) && i < static_cast<int>(session_.ProfileLines.size()); ++i)
        row = i;
    if (!matches(row))
        throw Exception(u"A one-time command is knocked from its profile, which keeps the sequences "
                        u"left: select the profile in the list");
    const std::u16string name(ProfileEntryName(session_.ProfileLines.at(static_cast<std::size_t>(row))));
    // Another knock on a one-time door of the file (another window, the command line) is waited
    // for by no one here: the window must not freeze.
    std::shared_ptr<void> turn;
    if (session_.ProfileLoaded)
        turn = std::make_shared<OneTimeTurnLock>(session_.ProfileFilePath(), [](int) {
            throw Exception(u"Another knock on a one-time door of this profile file is under way; "
                            u"knock again once it has ended");
        });
    std::optional<std::u16string> sequence;
    changeProfiles([&] { sequence = session_.TakeOneTimeSequence(static_cast<std::size_t>(row)); });
    // The profile again, as it is now, with the sequences it has left.
    for (std::size_t i = 0; i < session_.ProfileLines.size(); ++i) {
        if (ProfileEntryName(session_.ProfileLines[i]) == name) {
            selectProfileRow(static_cast<int>(i));
            CommandEdit->setText(QtText(ProfileEntryCommand(session_.ProfileLines[i])));
            break;
        }
    }
    if (!sequence)
        throw Exception(u"The profile \"" + name + u"\" has no one-time sequences left: nothing was sent");
    oneTimeTurn_ = std::move(turn);
    return QtText(OneTimeKnockCommand(*sequence));
}

void TForm1::RemoveBtnClick() {
    guarded([this] {
        QTreeWidgetItem* selected = HostListView->selectedItems().value(0);
        const int index = selected ? HostListView->indexOfTopLevelItem(selected) : -1;
        if (index < 0)
            return;
        changeProfiles([&] { session_.RemoveProfile(static_cast<std::size_t>(index)); });
    });
}

void TForm1::FormCreate() {
    const QScopedValueRollback creating(creating_, true);
    session_.Reset();
    guarded([this] {
        const UnlockOutcome outcome = StartupUnlock(session_, dialogs_, CoreView(profilePath_));
        if (outcome == UnlockOutcome::Unlocked)
            RefreshHostList();
        else if (outcome == UnlockOutcome::Exit)
            exitRequested_ = true;
    });
}

void TForm1::CheckBox1Click() {
    guarded([this] { SetPasswordMask(*CommandEdit, CheckBox1->isChecked()); });
}

void TForm1::FormClose() {
    guarded([this] { session_.ProfileLines.clear(); });
}

void TForm1::AddListBtnClick() {
    guarded([this] {
        // A door that could never open is refused before its name is asked, with the knock's message.
        CheckKnockCommand(CoreText(CommandEdit->text()));
        std::u16string name;
        if (!dialogs_.inputQuery(u"New", u"Input Name:", name) || name.empty())
            return;
        const std::u16string line =
            MakeProfileEntry(name, CoreView(HostEdit->text()), CoreView(CommandEdit->text()));
        changeProfiles([&] { session_.AddProfile(line); });
        selectProfileRow(HostListView->topLevelItemCount() - 1);
    });
}

void TForm1::changeProfiles(const std::function<void()>& change) {
    // Shown again whether the write worked or not: a failed write leaves the change in the list,
    // unsaved, and a merged write shows what the file holds now.
    const auto refresh = qScopeGuard([this] { RefreshHostList(); });
    change();
}

void TForm1::HostListViewSelectItem(QTreeWidgetItem* Item, bool /*Selected*/) {
    guarded([this, Item] {
        const int index = Item ? HostListView->indexOfTopLevelItem(Item) : -1;
        if (index < 0 || static_cast<std::size_t>(index) >= session_.ProfileLines.size())
            return;
        const TProfileEntry entry =
            ParseProfileEntry(session_.ProfileLines.at(static_cast<std::size_t>(index)));
        HostEdit->setText(QtText(entry.Host));
        CommandEdit->setText(QtText(entry.Command));
    });
}

bool TForm1::FormCloseQuery() {
    bool close = false;
    const bool ranToEnd = RunGuarded(dialogs_, [this, &close] {
        close = CloseSaveOffer(session_, dialogs_, CoreView(appDirectory_), CoreView(profilePath_));
    });
    return ranToEnd && close;
}

void TForm1::LogBtnClick() {
    guarded([this] {
        const bool show = LogMemo->isHidden();
        const int heightBefore = height();
        LogMemo->setVisible(show);
        // A larger minimum may already have grown the window; the change counts from before.
        updateMinimumSize();
        // A maximised or full-screen window keeps its size: the pane shows or hides inside it.
        if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            return;
        const int change = show ? kLogMemoHeight : -kLogMemoHeight;
        resize(width(), std::max(minimumHeight(), heightBefore + change));
    });
}

void TForm1::LinkLabel1Click() {
    guarded([] {
        if (!QDesktopServices::openUrl(QUrl(kWebPage)))
            throw Exception(CoreText(QStringLiteral("Could not open %1 in a web browser").arg(kWebPage)));
    });
}

void TForm1::RefreshHostList() {
    const QScopedValueRollback rebuilding(rebuildingList_, true);
    HostListView->clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(session_.ProfileLines.size()));
    for (const std::u16string& line : session_.ProfileLines)
        items.append(new ProfileListItem(QtText(line)));
    HostListView->addTopLevelItems(items);
    HostListView->clearSelection();
    HostListView->setCurrentItem(nullptr);
}

void TForm1::AppendLog(const QString& entry) {
    LogMemo->appendEntry(entry);
}

bool TForm1::hasUnsavedProfiles() const {
    return session_.ProfileLoaded ? session_.HasUnsavedChanges() : !session_.ProfileLines.empty();
}

bool TForm1::closeQuery() {
    if (discardedAtSessionEnd_ && *discardedAtSessionEnd_ == session_.ProfileLines)
        return true;
    const QScopedValueRollback flow(closeFlowRunning_, true);
    return FormCloseQuery();
}

void TForm1::requestClose() {
    if (closeFlowRunning_)
        return;
    if (creating_)
        exitRequested_ = true;
    if (QWidget* open = QApplication::activeModalWidget(); open && dismissTries_ < kDismissTries) {
        ++dismissTries_;
        QCoreApplication::postEvent(open, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        QTimer::singleShot(kDismissInterval, this, &TForm1::requestClose);
        return;
    }
    dismissTries_ = 0;
    if (creating_ || exitRequested_)
        return;
    close();
}

void TForm1::commitSessionData(QSessionManager& manager) {
    if (closeFlowRunning_ || !hasUnsavedProfiles() || !manager.allowsInteraction())
        return;
    const bool mayEnd = closeQuery();
    manager.release();
    Q_EMIT stayedOpen();
    if (!mayEnd) {
        manager.cancel();
        return;
    }
    // Saved into a new file: changes from now on go to it, as to a file unlocked at start.
    if (!session_.ProfileLoaded && session_.Store.isBound())
        session_.ProfileLoaded = true;
    if (hasUnsavedProfiles())
        discardedAtSessionEnd_ = session_.ProfileLines;
}

void TForm1::closeEvent(QCloseEvent* event) {
    // A close while the questions are open is the same close.
    if (closeFlowRunning_) {
        event->ignore();
        return;
    }
    if (!closeQuery()) {
        event->ignore();
        Q_EMIT stayedOpen();
        return;
    }
    knockRunner_->stopAndWait();
    updateKnockButton();
    FormClose();
    event->accept();
}

void TForm1::showEvent(QShowEvent* event) {
    if (!centred_) {
        centred_ = true;
        if (const QScreen* display = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(display->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QMainWindow::showEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // A list reached with Tab shows where the keyboard is: its first row becomes the current one,
    // drawn with the focus mark but not selected (a selection would copy it into the inputs).
    if (watched == HostListView && event->type() == QEvent::FocusIn) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) &&
            HostListView->currentItem() == nullptr && HostListView->topLevelItemCount() > 0)
            HostListView->selectionModel()->setCurrentIndex(HostListView->model()->index(0, 0),
                                                            QItemSelectionModel::NoUpdate);
    }
    // The first arrow key then selects that marked row, rather than the one after it.
    if (watched == HostListView && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool arrow = key->key() == Qt::Key_Down || key->key() == Qt::Key_Up;
        if (arrow && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            HostListView->currentItem() != nullptr && HostListView->selectedItems().isEmpty()) {
            HostListView->selectionModel()->select(HostListView->currentIndex(),
                                                   QItemSelectionModel::ClearAndSelect |
                                                       QItemSelectionModel::Rows);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::listSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (rebuildingList_)
        return;
    // The entry that loses the selection is reported before the one that gains it.
    for (const QModelIndex& index : deselected.indexes())
        if (index.column() == 0)
            HostListViewSelectItem(HostListView->topLevelItem(index.row()), false);
    for (const QModelIndex& index : selected.indexes())
        if (index.column() == 0)
            HostListViewSelectItem(HostListView->topLevelItem(index.row()), true);
}

void TForm1::knockRunEnded() {
    oneTimeTurn_.reset();
    updateKnockButton();
    Q_EMIT knockRunFinished();
}

void TForm1::updateKnockButton() {
    const bool running = knockRunner_->isRunning();
    KnockBtn->setText(running ? kStopCaption : kKnockCaption);
    Describe(*KnockBtn, KnockBtn->text(), running ? kStopTip : kKnockTip);
}

void TForm1::updateMinimumSize() {
    // The client area fills the window: the empty menu takes no room.
    setMinimumSize(kMinimumWidth, clientArea_->minimumContentHeight());
}

void TForm1::inputReturnPressed() {
    // Enter starts a run; only the button itself stops one.
    if (!knockRunner_->isRunning())
        KnockBtnClick();
}

void TForm1::selectProfileRow(int index) {
    QTreeWidgetItem* item = HostListView->topLevelItem(index);
    if (item == nullptr)
        return;
    {
        // The inputs already hold what was added, as typed.
        const QScopedValueRollback rebuilding(rebuildingList_, true);
        HostListView->setCurrentItem(item);
    }
    HostListView->scrollToItem(item);
}

} // namespace tarrowin
