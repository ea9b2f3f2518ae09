#pragma once

#include "platform/Workspace.h"

#include <QList>
#include <QUrl>

#include <functional>

namespace corvane::test {

// Counts relaunches instead of ending the test program.
class FakeWorkspace final : public Workspace {
public:
    QList<QUrl> opened;
    int relaunches = 0;
    std::function<void()> onRelaunch;  // what the test checks at the moment of relaunch

    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return true;
    }
    void relaunch() override
    {
        ++relaunches;
        if (onRelaunch)
            onRelaunch();
    }
};

}  // namespace corvane::test
