#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;
class QVBoxLayout;

namespace corvane {

class ModalCenter;

// The card a shown modal sits on: the content padded by 24, exactly the centre's width, on smoked
// glass with a faint white edge and a deep shadow. Clicks inside it never reach the backdrop.
class ModalCard final : public QWidget {
    Q_OBJECT

public:
    explicit ModalCard(QWidget* parent = nullptr);
    void setContent(QWidget* content);
    [[nodiscard]] QWidget* content() const { return m_content; }

    static constexpr int padding = 24;
    static constexpr qreal cornerRadius = 22;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_content;
};

// Draws the window's shown modal over everything else in the window (the sidebar too): a dimmed
// backdrop whose click dismisses, and the card centred on it. An overlay child of the root widget,
// kept on top and sized to it; hidden while nothing is shown, so it takes no clicks then.
class ModalLayer final : public QWidget {
    Q_OBJECT

public:
    ModalLayer(ModalCenter* center, QWidget* root);
    [[nodiscard]] ModalCard* card() const { return m_card; }
    // 0 when nothing shows, 1 when the modal is fully in; in between while it enters or leaves.
    [[nodiscard]] qreal presence() const { return m_presence; }

    static constexpr qreal backdropOpacity = 0.35;
    static constexpr int duration = 160;
    static constexpr qreal enterScale = 0.97;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void contentChanged();
    void placeCard();
    void animate(qreal to);
    void settle();

    QPointer<ModalCenter> m_center;
    ModalCard* m_card;
    QVariantAnimation* m_animation;
    QPixmap m_snapshot;  // the card as drawn while it scales in or out
    qreal m_presence = 0;
    bool m_pressedOnBackdrop = false;
};

}  // namespace corvane
