/*
 * Declares the Linux Workspace, which opens links and relaunches the program.
 */
#pragma once

#include "platform/Workspace.h"

namespace corvane {

class DesktopWorkspace final : public Workspace {
public:
    bool openUrl(const QUrl& url) override;
    void relaunch() override;
};

}  // namespace corvane
