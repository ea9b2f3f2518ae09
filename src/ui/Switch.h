#pragma once

#include <QAbstractButton>

namespace corvane {

// An on/off switch. The small size carries its own label at the right; the regular size has none,
// since the row it stands in names it, and takes that name as its accessible name.
class Switch final : public QAbstractButton {
    Q_OBJECT

public:
    enum class Size { Small, Regular };

    // A small switch with its label.
    Switch(const QString& label, bool on, QWidget* parent = nullptr);
    // A regular switch without a label of its own, named for assistive technology after its row.
    Switch(bool on, const QString& accessibleName, QWidget* parent = nullptr);

    [[nodiscard]] Size size() const { return m_size; }
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override { return sizeHint(); }
    [[nodiscard]] QSize trackSize() const;

    static constexpr QSize smallTrack{26, 15};
    static constexpr QSize regularTrack{36, 20};
    static constexpr int labelSpacing = 6;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Size m_size;
};

}  // namespace corvane
