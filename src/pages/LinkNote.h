#pragma once

#include "backend/LinkCopy.h"

#include <QWidget>

namespace corvane {

class ThemedLabel;

// Where the last "Copy link" of a row or page stands.
enum class LinkState { Idle, Making, Copied, Failed, Superseded };

[[nodiscard]] LinkState linkStateOf(const LinkCopy::Copy& copy);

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
