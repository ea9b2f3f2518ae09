// Shows the main window on the X server of DISPLAY, lets the account sign in, and prints what the
// window looks like to the server before and after: one "key=value" line each.
#include "FakeAccountAccess.h"
#include "app/AppRouter.h"
#include "app/MainWindow.h"
#include "app/WindowChrome.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <cstdio>

using namespace corvane;

namespace {

void report(const char* when, QWidget& window)
{
    QWindow* handle = window.windowHandle();
    const bool exposed = QTest::qWaitForWindowExposed(&window, 10000);
    std::printf("%s.exposed=%d\n", when, exposed ? 1 : 0);
    std::printf("%s.frameless=%d\n", when, handle && handle->flags().testFlag(Qt::FramelessWindowHint) ? 1 : 0);
    std::printf("%s.alpha=%d\n", when, handle ? handle->format().alphaBufferSize() : -1);
    std::printf("%s.width=%d\n", when, handle ? handle->width() : -1);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    test::FakeAccountAccess account;
    AppRouter router;
    MainWindow window(router, account, RootEnvironment{});
    window.show();
    report("signedOut", window);
    account.setStatus(Account::Status::SignedIn);
    report("signedIn", window);
    return 0;
}
