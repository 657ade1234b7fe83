// A Qt Widgets window with the kinds of controls the client's window holds, and nothing of the
// client: a second yardstick for its start, which shows what Qt's own controls cost (the font
// set-up above all, which a window without text never pays) apart from what the client adds.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* group = new QGroupBox;
    auto* controls = new QVBoxLayout(group);
    controls->addWidget(new QLineEdit(QStringLiteral("127.0.0.1")));
    controls->addWidget(new QLineEdit(QStringLiteral("PKT37215T37216T37217")));
    for (const char* caption : {"Knock", "Add", "Log", "Remove"})
        controls->addWidget(new QPushButton(QString::fromLatin1(caption)));
    controls->addWidget(new QCheckBox);
    controls->addWidget(new QCheckBox(QStringLiteral("Auto Delay 500ms")));
    controls->addWidget(new QLabel(QStringLiteral("a link")));
    layout->addWidget(group);
    auto* list = new QTreeWidget;
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Host")});
    layout->addWidget(list);
    auto* log = new QPlainTextEdit;
    log->hide();
    layout->addWidget(log);
    window.resize(680, 248);
    window.show();
    return QApplication::exec();
}
