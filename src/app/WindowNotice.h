#pragma once

#include <QWidget>

namespace corvane {

class CorvaneButton;
class ThemedLabel;

// A card at the top of the main window, over whatever shows (the sign-in screens or the signed-in
// content), that tells the user something about the application itself they need to know, until
// they press OK. A later notice replaces the shown one.
class WindowNotice final : public QWidget {
    Q_OBJECT

public:
    explicit WindowNotice(QWidget* parent = nullptr);

    void present(const QString& title, const QString& message);
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] CorvaneButton* okButton() const { return m_ok; }
    // Where it goes in a window of this width.
    [[nodiscard]] QRect placeIn(const QSize& window) const;

    static constexpr int maximumWidth = 560;
    static constexpr int margin = 24;
    static constexpr int top = 56;
    static constexpr int padding = 18;
    static constexpr qreal cornerRadius = 14;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemedLabel* m_title;
    ThemedLabel* m_message;
    CorvaneButton* m_ok;
};

}  // namespace corvane
