#include "stores/QtClipPlayer.h"

#include "audio/WAV.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QFile>
#include <QMediaDevices>

namespace corvane {

QtClipPlayer::QtClipPlayer(QObject* parent) : ClipPlayer(parent) {}

QtClipPlayer::~QtClipPlayer()
{
    stop();
}

bool QtClipPlayer::play(const QString& path)
{
    stop();
    auto clip = std::make_unique<QFile>(path);
    if (!clip->open(QIODevice::ReadOnly) || clip->size() < WAV::headerSize || !clip->seek(WAV::headerSize))
        return false;

    QAudioFormat format;
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_clip = std::move(clip);
    // Not a child: a sink is released with deleteLater() once stopped, never by its player's destructor
    // while the sound server may still call into it.
    m_sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), format);
    QAudioSink* sink = m_sink;
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        // Idle: the clip ran out. Stopped with an error: the stream broke off.
        if (sink == m_sink && (state == QAudio::IdleState || (state == QAudio::StoppedState && sink->error() != QAudio::NoError)))
            finish();
    });
    m_isActive = true;
    m_sink->start(m_clip.get());
    if (m_sink->error() != QAudio::NoError) {
        stop();
        return false;
    }
    return true;
}

void QtClipPlayer::stop()
{
    m_isActive = false;
    if (m_sink) {
        QAudioSink* sink = std::exchange(m_sink, nullptr);
        sink->disconnect(this);
        sink->stop();
        sink->deleteLater();
    }
    m_clip.reset();
}

void QtClipPlayer::finish()
{
    if (!m_isActive)
        return;
    stop();
    Q_EMIT finished();
}

}  // namespace corvane
