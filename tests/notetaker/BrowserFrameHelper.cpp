// A window shaped like a browser's for the accessibility bus: a frame titled by the first argument with
// an address bar (an entry holding the second argument), a button, and a web document that has the
// focus. The focus goes to the button and back to the document now and then, since a focus set before
// the accessibility bridge was up is never reported. Quits when its standard input closes.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QAccessibleInterface* webDocument(const QString& className, QObject* object)
{
    if (className == u"QWidget"_s && object && object->objectName() == u"document"_s)
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::WebDocument);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 3)
        return 2;
    QAccessible::installFactory(webDocument);
    QWidget window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    auto* layout = new QVBoxLayout(&window);
    auto* addressBar = new QLineEdit(QString::fromUtf8(argv[2]), &window);
    auto* button = new QPushButton(u"Reload"_s, &window);
    auto* document = new QWidget(&window);
    document->setObjectName(u"document"_s);
    document->setFocusPolicy(Qt::StrongFocus);
    document->setMinimumSize(200, 100);
    layout->addWidget(addressBar);
    layout->addWidget(button);
    layout->addWidget(document);
    window.show();
    window.activateWindow();
    document->setFocus();

    QTimer refocus;
    QObject::connect(&refocus, &QTimer::timeout, &window, [&] {
        window.activateWindow();
        button->setFocus();
        document->setFocus();
    });
    refocus.start(250);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&input] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return QApplication::exec();
}
