#pragma once

#include <QUrl>

#include <memory>

namespace corvane {

// What the application asks of the desktop session itself.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Hands url to the desktop's default handler; false when none took it.
    virtual bool openUrl(const QUrl& url) = 0;
    // Starts this executable again with the same arguments as a new process, then ends this one
    // through the event loop. A failed start still ends this process.
    virtual void relaunch() = 0;
};

[[nodiscard]] std::unique_ptr<Workspace> makeWorkspace();

}  // namespace corvane
