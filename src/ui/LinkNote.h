#pragma once

#include "ui/CopyLink.h"

#include <QWidget>

namespace corvane {

class ThemedLabel;

// The words beside a copy-link button while its link is made (a spinner and "Creating link…") or
// after it was not copied (the warning sign and why, the whole sentence as tooltip). Made only for
// those states: makeLinkNote gives null for Idle and Copied, which the button's checkmark shows.
class LinkNote final : public QWidget {
    Q_OBJECT

public:
    explicit LinkNote(LinkState state, QWidget* parent = nullptr);

    [[nodiscard]] ThemedLabel* text() const { return m_text; }

private:
    ThemedLabel* m_text;
};

[[nodiscard]] LinkNote* makeLinkNote(LinkState state);

}  // namespace corvane
