#pragma once

#include "notetaker/LiveNoteControl.h"
#include "ui/PaintedBackdrop.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QActionGroup;
class QMenu;

namespace corvane {

class SymbolView;
class ThemedLabel;

// One round source switch: the symbol on a surface circle when on, dimmed on nothing when off.
class SourceToggle final : public QAbstractButton {
    Q_OBJECT

public:
    SourceToggle(QString onSymbol, QString offSymbol, QString onHelp, QString offHelp, QWidget* parent = nullptr);
    void setOn(bool on);
    [[nodiscard]] bool isOn() const { return m_on; }
    [[nodiscard]] QString shownSymbol() const { return m_on ? m_onSymbol : m_offSymbol; }
    [[nodiscard]] QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    [[nodiscard]] bool hitButton(const QPoint& position) const override;

private:
    QString m_onSymbol, m_offSymbol, m_onHelp, m_offHelp;
    bool m_on = true;
};

// The small chevron that opens the menu of this note's microphone.
class MicrophoneMenuButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit MicrophoneMenuButton(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {16, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The microphone and system-audio switches of the note, and between them, while a note runs with
// the microphone on, the menu that picks this note's microphone. At least one source stays on.
class SourceToggles final : public QWidget {
    Q_OBJECT

public:
    explicit SourceToggles(LiveNoteControl& control, QWidget* parent = nullptr);

    [[nodiscard]] SourceToggle* microphoneToggle() const { return m_microphone; }
    [[nodiscard]] SourceToggle* systemAudioToggle() const { return m_systemAudio; }
    [[nodiscard]] MicrophoneMenuButton* menuButton() const { return m_menuButton; }
    [[nodiscard]] QMenu* menu() const { return m_menu; }

    // The entry value that carries the check mark: the note's own choice when made, else the
    // application's setting, else the system default (none).
    [[nodiscard]] static std::optional<QString> checkedValue(const LiveNoteControl::MicrophoneChoice& noteChoice,
                                                             const LiveNoteControl::MicrophoneChoice& preferred);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void fillMenu();

    QPointer<LiveNoteControl> m_control;
    SourceToggle* m_microphone;
    MicrophoneMenuButton* m_menuButton;
    SourceToggle* m_systemAudio;
    QMenu* m_menu;
};

// One level: the symbol, then a track whose green fill follows the level over 0.08 s.
class LevelBar final : public QWidget {
    Q_OBJECT

public:
    LevelBar(const QString& symbol, QWidget* parent = nullptr);
    ~LevelBar() override;
    void setLevel(float level);
    [[nodiscard]] float level() const { return m_target; }
    [[nodiscard]] qreal trackWidth() const;
    // The fill's width as drawn now.
    [[nodiscard]] qreal fillWidth() const;
    [[nodiscard]] QSize sizeHint() const override { return {90, 12}; }
    // The clock, in ns, that moves are timed by (the monotonic clock); tests pin it, and an empty
    // function restores the monotonic one.
    static void setMoveClock(std::function<qint64()> nanoseconds);

    static constexpr qreal symbolBox = 12;
    static constexpr qreal gap = 6;
    static constexpr qreal trackHeight = 4;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void step();
    void showLevel(qreal level);
    // The bar over what lies behind it, without the fill: kept from frame to frame.
    const QImage& still(qreal ratio);
    // One frame clock for every moving bar, so that bars moving together repaint in one frame.
    static FrameBeat& frames();
    static void stepAll();
    static qint64 now();
    static inline QList<LevelBar*> s_moving;
    static inline std::function<qint64()> s_clock;

    QString m_symbol;
    float m_target = 0;
    qreal m_from = 0;  // where the current move started
    qreal m_shown = 0;
    qreal m_painted = 0;  // the fill's width as last drawn
    qreal m_ratio = 1;    // the pixel ratio it was last drawn at
    qint64 m_movedAt = 0;  // when the current move started, on the move clock
    PaintedBackdrop m_backdrop;
    QImage m_still;
    qint64 m_stillOver = 0;  // the backdrop m_still was drawn over
    QImage m_frame;
};

// The running note's recorded time, a level bar per recorded source and a warning when the call's
// capture failed. The clock shows what its owner gives it, on the same tick as the pill's, so the two
// never disagree; it reads the note itself only when it shows.
class RecordingStatus final : public QWidget {
    Q_OBJECT

public:
    explicit RecordingStatus(LiveNoteControl& control, QWidget* parent = nullptr);

    // Whole seconds as "m:ss", minutes not wrapped into hours; a negative time gives "0:00".
    [[nodiscard]] static QString elapsed(double seconds);
    void showTime(double seconds);

    [[nodiscard]] ThemedLabel* clock() const { return m_clock; }
    [[nodiscard]] LevelBar* microphoneBar() const { return m_micBar; }
    [[nodiscard]] LevelBar* systemAudioBar() const { return m_systemBar; }
    [[nodiscard]] SymbolView* warning() const { return m_warning; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QPointer<LiveNoteControl> m_control;
    ThemedLabel* m_clock;
    LevelBar* m_micBar;
    LevelBar* m_systemBar;
    SymbolView* m_warning;
};

// The capsule both footers stand their pieces on, painted where `exposed` asks.
void paintSourceCapsule(QWidget& widget, const QRect& exposed);

}  // namespace corvane
