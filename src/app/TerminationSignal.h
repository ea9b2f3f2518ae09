#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvane {

// Turns SIGTERM and SIGINT (a terminal's Ctrl-C) into a signal on the main thread. The handler only
// writes a byte to a pipe that the event loop watches. Unlike an ignored disposition or a blocked mask,
// a handler is reset by exec, so programs the application starts still die on either. One per process.
class TerminationSignal final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

    // False when the pipe or the handler could not be set up (the default disposition stays).
    [[nodiscard]] bool isInstalled() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received();

private:
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace corvane
