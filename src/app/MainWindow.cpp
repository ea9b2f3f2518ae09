#include "app/MainWindow.h"

#include "app/AccountGate.h"
#include "app/WindowChrome.h"
#include "app/WindowNotice.h"

#include <QDynamicPropertyChangeEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

MainWindow::MainWindow(AppRouter& router, AccountAccess& account, RootEnvironment environment, QWidget* parent)
    : QWidget(parent), m_strip(new TitleBarArea(environment.titleBarSetting, environment.windowActions, this)),
      m_buttons(new WindowButtons(environment.windowActions, this)),
      m_gate(new AccountGate(
          account,
          [&router, environment = std::move(environment)](QWidget* parent) {
              return new RootView(router, environment, parent);
          },
          this)),
      m_grips(new ResizeGrips(this)), m_layout(new QVBoxLayout(this)), m_notice(new WindowNotice(this))
{
    setObjectName(u"main"_s);
    // The visual is chosen when the native window is made, so the window asks for an alpha channel
    // from the start; the sign-in screens paint themselves opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(u"Corvane"_s);
    setMinimumSize(minimumWindowSize);
    resize(defaultWindowSize);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_notice);
    m_layout->addWidget(m_gate, 1);
    // The notice lives in the signed-in page column while that shows; it comes back here before the
    // content that holds it goes.
    connect(m_gate, &AccountGate::contentAboutToChange, this, [this] {
        if (m_notice->parentWidget() != this)
            m_layout->insertWidget(0, m_notice);
    });
    connect(m_gate, &AccountGate::contentChanged, this, &MainWindow::placeChrome);
    placeChrome();
}

void MainWindow::showNotice(const QString& title, const QString& message)
{
    m_notice->present(title, message);
    placeChrome();
}

void MainWindow::withdrawNotice(const QString& title)
{
    if (m_notice->isPresented() && m_notice->title() == title)
        m_notice->dismiss();
}

void MainWindow::takeOverStyledWindow(const std::function<void(QWidget*)>& registerMainWindow)
{
    WindowChrome::apply(this, registerMainWindow);
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange) {
        m_grips->setEnabled(WindowChrome::isInstalled(this));
        placeChrome();
    }
    return QWidget::event(event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeChrome();
}

void MainWindow::placeChrome()
{
    // Once the window is frameless, the sign-in screens shown after a sign-out still need a way to
    // move and close it.
    const bool shown = WindowChrome::isInstalled(this) && m_gate->shown() != AccountGate::Shown::Main;
    m_strip->setGeometry(0, 0, width(), RootView::stripHeightOverSidebar);
    const QSize buttons = m_buttons->sizeHint();
    m_buttons->setGeometry(10, RootView::buttonTop, buttons.width(), buttons.height());
    m_strip->setVisible(shown);
    m_buttons->setVisible(shown);
    m_strip->raise();
    m_buttons->raise();
    placeNotice();
}

void MainWindow::placeNotice()
{
    auto* root = m_gate->shown() == AccountGate::Shown::Main ? qobject_cast<RootView*>(m_gate->content()) : nullptr;
    if (root) {
        root->holdNotice(m_notice);
        m_notice->place(WindowNotice::Place::InPage);
    } else {
        if (m_notice->parentWidget() != this)
            m_layout->insertWidget(0, m_notice);
        // Below the title strip of a frameless window.
        m_notice->place(WindowNotice::Place::OverSignIn, m_strip->isHidden() ? 16 : RootView::stripHeightOverSidebar);
    }
    m_notice->setVisible(m_notice->isPresented());
}

}  // namespace corvane
