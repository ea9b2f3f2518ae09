#include "app/MainWindow.h"

#include "app/AccountGate.h"
#include "app/WindowChrome.h"

#include <QDynamicPropertyChangeEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

MainWindow::MainWindow(AppRouter& router, AccountAccess& account, RootEnvironment environment, QWidget* parent)
    : QWidget(parent),
      m_gate(new AccountGate(
          account,
          [&router, environment = std::move(environment)](QWidget* parent) {
              return new RootView(router, environment, parent);
          },
          this)),
      m_grips(new ResizeGrips(this))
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
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::DynamicPropertyChange)
        m_grips->setEnabled(WindowChrome::isInstalled(this));
    return QWidget::event(event);
}

}  // namespace corvane
