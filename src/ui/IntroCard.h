#pragma once

#include <QColor>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <utility>

class QLabel;

namespace corvane {

class ShortcutKeys;

// The card at the top of a list page: a vignette at the left, the title and message beside it.
// Drawn in fixed white tones, on a dark ground of its own in the light appearance.
class IntroCard final : public QWidget {
    Q_OBJECT

public:
    // `message` is a widget (a ShortcutSentence, or a text from introMessage).
    IntroCard(const QString& title, QWidget* visual, QWidget* message, QWidget* parent = nullptr);
    [[nodiscard]] QLabel* titleLabel() const { return m_title; }

    static constexpr int spacing = 32;
    static constexpr int textSpacing = 8;
    static constexpr int padding = 28;
    static constexpr qreal cornerRadius = 22;
    static constexpr QColor darkGround{30, 30, 32};

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
};

// A card message in the card's font and colour, wrapping onto as many lines as it needs.
[[nodiscard]] QWidget* introMessage(const QString& text);

// A sentence with key caps: before (when not empty), the keys, after; the after text wraps when
// the width runs short.
class ShortcutSentence final : public QWidget {
    Q_OBJECT

public:
    ShortcutSentence(const QString& before, const QStringList& keys, const QString& after, QWidget* parent = nullptr);

    static constexpr int spacing = 5;
};

// Key caps, each followed by its text, 5 apart and centred on their line: one line where the width
// allows, else the pieces flow onto further lines, each caps kept with its text.
class ShortcutLine final : public QWidget {
    Q_OBJECT

public:
    ShortcutLine(const QList<std::pair<QStringList, QString>>& pieces, QWidget* parent = nullptr);
    // The caps of each piece, in order.
    [[nodiscard]] const QList<ShortcutKeys*>& keys() const { return m_keys; }

private:
    QList<ShortcutKeys*> m_keys;
};

}  // namespace corvane
