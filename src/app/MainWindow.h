#pragma once

#include <QWidget>

class QLabel;

namespace corvane {

class Account;
class AppRouter;

// The main window until its pages are built: the section's title and who is signed in. Closing it only
// hides it; the tray menu and a second launch bring it back.
class MainWindow final : public QWidget {
    Q_OBJECT

public:
    MainWindow(AppRouter& router, Account& account, QWidget* parent = nullptr);

private:
    void refresh();

    AppRouter& m_router;
    Account& m_account;
    QLabel* m_section;
    QLabel* m_status;
};

}  // namespace corvane
