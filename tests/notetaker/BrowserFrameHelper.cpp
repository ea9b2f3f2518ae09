// A window shaped like a browser's for the accessibility bus: a frame titled by the first argument with
// an address bar (an entry holding the second argument), a button, and a web document that has the
// focus and a field of its own. The focus goes to the button and back to the document now and then, since a focus set before
// the accessibility bridge was up is never reported. Quits when its standard input closes.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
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
    // A main window is a frame on the bus.
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(argv[1]));
    auto* content = new QWidget(&window);
    window.setCentralWidget(content);
    auto* layout = new QVBoxLayout(content);
    // The page comes first and holds a field of its own that looks like an address, nearer to the frame
    // than the address bar, which sits two levels down in a toolbar: only the bar may be read.
    auto* document = new QWidget(content);
    document->setObjectName(u"document"_s);
    document->setFocusPolicy(Qt::StrongFocus);
    document->setMinimumSize(200, 100);
    auto* pageField = new QLineEdit(u"zoom.us/j/1"_s, document);
    pageField->setFocusPolicy(Qt::NoFocus);
    auto* toolbar = new QWidget(content);
    auto* location = new QWidget(toolbar);
    auto* addressBar = new QLineEdit(QString::fromUtf8(argv[2]), location);
    addressBar->setFocusPolicy(Qt::ClickFocus);
    (new QVBoxLayout(toolbar))->addWidget(location);
    (new QVBoxLayout(location))->addWidget(addressBar);
    auto* button = new QPushButton(u"Reload"_s, content);
    layout->addWidget(document);
    layout->addWidget(toolbar);
    layout->addWidget(button);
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
