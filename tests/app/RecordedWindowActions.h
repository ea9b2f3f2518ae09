#pragma once

#include "app/WindowChrome.h"

#include <QStringList>

namespace corvane {

// What a title strip or the window buttons asked of the window, in order.
class RecordedWindowActions final : public WindowActions {
public:
    QStringList calls;
    void minimize() override { calls.append(QStringLiteral("minimize")); }
    void toggleMaximized() override { calls.append(QStringLiteral("maximize")); }
    void startMove() override { calls.append(QStringLiteral("move")); }
};

}  // namespace corvane
