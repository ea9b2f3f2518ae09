#pragma once

#include <QWidget>

namespace corvane {

class CorvaneButton;
class ThemedLabel;

// Tells the user something about the application itself that they need to know (its local backend,
// the port its links use), until they press OK: a card in a band across the top of what the window
// shows, which pushes that content down instead of covering its title or controls. In the signed-in
// window the band is the first thing in the page column, the card as wide as the page's content; over
// the sign-in screens it is centred above the form. A later notice replaces the shown one.
class WindowNotice final : public QWidget {
    Q_OBJECT

public:
    enum class Place { InPage, OverSignIn };

    explicit WindowNotice(QWidget* parent = nullptr);

    void present(const QString& title, const QString& message);
    // Taken away without OK: what it said is no longer true.
    void dismiss();
    // Shown until OK or dismiss(), wherever it is put meanwhile.
    [[nodiscard]] bool isPresented() const { return m_presented; }
    [[nodiscard]] QString title() const;
    [[nodiscard]] QString message() const;
    [[nodiscard]] CorvaneButton* okButton() const { return m_ok; }
    [[nodiscard]] QWidget* card() const { return m_card; }

    // How it sits in the layout that holds it; `top` is the room left above it over the sign-in screens
    // (a frameless window's title strip).
    void place(Place where, int top = 0);
    [[nodiscard]] Place where() const { return m_place; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

    // The page column's: its padding at the sides, and its content at most 1100 wide with it.
    static constexpr int pageSide = 40;
    static constexpr int pageTop = 12;
    static constexpr int pageColumn = 1100;
    static constexpr int gapBelow = 16;  // with the page's own 12 above its header
    static constexpr int signInWidth = 560;
    static constexpr int signInSide = 24;
    static constexpr int padding = 16;
    static constexpr int textSpacing = 4;
    static constexpr qreal cornerRadius = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    [[nodiscard]] QMargins bandMargins(int width) const;
    [[nodiscard]] int cardHeight(int width) const;
    void placeCard();

    QWidget* m_card;
    ThemedLabel* m_title;
    ThemedLabel* m_message;
    CorvaneButton* m_ok;
    Place m_place = Place::OverSignIn;
    int m_top = 0;
    bool m_presented = false;
};

}  // namespace corvane
