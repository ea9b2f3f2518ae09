#include "app/MainWindow.h"

#include "app/AppRouter.h"
#include "backend/Account.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

MainWindow::MainWindow(AppRouter& router, Account& account, QWidget* parent)
    : QWidget(parent), m_router(router), m_account(account), m_section(new QLabel(this)), m_status(new QLabel(this))
{
    setObjectName(u"main"_s);
    setWindowTitle(u"Corvane"_s);
    resize(900, 600);
    m_section->setTextFormat(Qt::PlainText);
    m_status->setTextFormat(Qt::PlainText);
    QFont font = m_section->font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setBold(true);
    m_section->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_section);
    layout->addWidget(m_status);
    layout->addStretch();
    connect(&router, &AppRouter::sectionChanged, this, &MainWindow::refresh);
    connect(&account, &Account::statusChanged, this, &MainWindow::refresh);
    connect(&account, &Account::userChanged, this, &MainWindow::refresh);
    refresh();
}

void MainWindow::refresh()
{
    m_section->setText(title(m_router.section()));
    switch (m_account.status()) {
    case Account::Status::Loading: m_status->setText(u"Loading your account…"_s); break;
    case Account::Status::SignedOut: m_status->setText(u"Signed out"_s); break;
    case Account::Status::SignedIn: {
        const QString email = m_account.user() ? m_account.user()->email : QString();
        m_status->setText(u"Signed in as "_s + email);
        break;
    }
    }
}

}  // namespace corvane
