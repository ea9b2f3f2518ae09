#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace corvane {

class LiveNoteControl;

// One warning of the live note panel, with its buttons.
struct LiveNotice {
    struct Action {
        QString title;
        std::function<void()> run;
    };
    QString symbol;
    QString title;
    QString message;
    QList<Action> actions;

    // The one notice to show for the note as it stands, by a fixed priority: a full disk that stopped
    // the recording, system audio off while recording, the maximum length near while recording, a
    // silent microphone, a pause by sleep.
    [[nodiscard]] static std::optional<LiveNotice> choose(LiveNoteControl& control);
    // The call's side counts as off when it was refused or failed.
    [[nodiscard]] static bool systemAudioIsOff(const LiveNoteControl& control);
};

// A notice on the raised surface: an orange symbol, the title, the message wrapped in full and its
// buttons, left to right in their order. Every text is plain: device names come from the system.
class NoticeCard final : public QWidget {
    Q_OBJECT

public:
    explicit NoticeCard(const LiveNotice& notice, QWidget* parent = nullptr);

    static constexpr int inset = 14;
    static constexpr qreal cornerRadius = 16;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace corvane
