#pragma once

#include <QObject>
#include <QString>

namespace corvane {

// Plays one record's clip at a time. A store owns one player; tests hand the store a fake.
class ClipPlayer : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ClipPlayer() override = default;

    // Plays the WAV file at path from its start, ending whatever played before; false when the file
    // cannot be opened, and then nothing plays.
    [[nodiscard]] virtual bool play(const QString& path) = 0;
    // Ends the playback without emitting finished.
    virtual void stop() = 0;

Q_SIGNALS:
    // The current playback reached its end (or broke off while playing).
    void finished();
};

}  // namespace corvane
