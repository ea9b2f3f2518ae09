#pragma once

#include "platform/Workspace.h"

#include <QStringList>

#include <functional>

namespace corvane {

// The desktop workspace of the running application. Its relaunch first runs beforeRelaunch (which
// releases the single-instance socket, or the new process would hand its arguments to this dying one
// and exit) and tells the new process which one to wait for.
class AppWorkspace final : public Workspace {
public:
    // Names the process the new instance waits for before it loads the stores.
    static inline const char* relaunchedFromVariable = "CORVANE_RELAUNCHED_FROM";

    explicit AppWorkspace(std::function<void()> beforeRelaunch);

    bool openUrl(const QUrl& url) override;
    void relaunch() override;

    // The arguments a relaunch passes on: the links this process was opened with are done.
    [[nodiscard]] static QStringList relaunchArguments(const QStringList& arguments);
    // Waits, bounded, for the process named by relaunchedFromVariable to end, and clears the variable.
    // True when it ended (or none was named).
    static bool waitForPreviousInstance(int milliseconds);

private:
    std::function<void()> m_beforeRelaunch;
};

}  // namespace corvane
