#pragma once

#include <QObject>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

// How a shown modal closes itself: from its cancel button, or after saving. Outside a modal the
// action is empty and calling it does nothing.
struct DismissModal {
    std::function<void()> action;
    void operator()() const
    {
        if (action)
            action();
    }
};

// Builds a modal's content; the widget is owned by the modal system from then on.
using ModalContent = std::function<QWidget*(const DismissModal& dismiss)>;

// The one modal shown in a window. A presenter can only close its own modal; the user's way out
// (the backdrop, a modal's own buttons) is dismiss(), which also tells the presenter.
// Main thread only.
class ModalCenter final : public QObject {
    Q_OBJECT

public:
    // Lives as a child of the window's root widget, where presenters below it find it.
    explicit ModalCenter(QWidget* root);
    ~ModalCenter() override;

    // The centre of the window that `widget` is in, or null.
    [[nodiscard]] static ModalCenter* of(const QWidget* widget);

    [[nodiscard]] QWidget* content() const { return m_content; }
    [[nodiscard]] qreal width() const { return m_width; }
    [[nodiscard]] std::optional<QUuid> owner() const { return m_owner; }
    [[nodiscard]] bool isShowing() const { return m_content != nullptr; }

    // Shows `content` for `owner`, replacing whatever was shown; its presenter is not told.
    void present(const QUuid& owner, qreal width, QWidget* content, std::function<void()> onDismiss);
    // Closes the shown modal only when it belongs to `owner`; the dismiss callback is dropped unrun.
    void close(const QUuid& owner);
    // Closes whatever is shown, then runs its dismiss callback.
    void dismiss();

    static constexpr qreal defaultWidth = 420;

Q_SIGNALS:
    // Emitted before the old content is released, so the layer can still draw it leaving.
    void contentChanged();
    void widthChanged(qreal width);
    void ownerChanged();
    void onDismissChanged();

private:
    void setContent(QWidget* content);
    void setWidth(qreal width);
    void setOwner(std::optional<QUuid> owner);
    void setOnDismiss(std::function<void()> onDismiss);
    void clear();

    QPointer<QWidget> m_content;
    qreal m_width = defaultWidth;
    std::optional<QUuid> m_owner;
    std::function<void()> m_onDismiss;
};

// A view's way of presenting a modal while its flag is true: the flag, the card width and the
// content. Child of the presenting view; when the view is destroyed its modal goes with it,
// without the dismiss callback. A presenter made with its flag already true presents as soon as
// its view is shown.
class ModalPresenter final : public QObject {
    Q_OBJECT

public:
    ModalPresenter(QWidget* view, qreal width, ModalContent content);
    ~ModalPresenter() override;

    [[nodiscard]] bool isPresented() const { return m_presented; }
    void setPresented(bool presented);
    [[nodiscard]] QUuid owner() const { return m_owner; }

Q_SIGNALS:
    void presentedChanged(bool presented);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void react();
    [[nodiscard]] ModalCenter* center();

    QPointer<QWidget> m_view;
    qreal m_width;
    ModalContent m_content;
    QUuid m_owner;
    bool m_presented = false;
    QPointer<ModalCenter> m_center;
};

}  // namespace corvane
