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
      m_grips(new ResizeGrips(this)), m_notice(new WindowNotice(this))
{
    setObjectName(u"main"_s);
    // The visual is chosen when the native window is made, so the window asks for an alpha channel
    // from the start; the sign-in screens paint themselves opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(u"Corvane"_s);
    setMinimumSize(minimumWindowSize);
    resize(defaultWindowSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_gate);
    connect(m_gate, &AccountGate::contentChanged, this, &MainWindow::placeChrome);
    placeChrome();
}

void MainWindow::showNotice(const QString& title, const QString& message)
{
    m_notice->present(title, message);
    placeChrome();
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
    if (m_notice->isVisible()) {
        m_notice->setGeometry(m_notice->placeIn(size()));
        m_notice->raise();
    }
}

}  // namespace corvane
