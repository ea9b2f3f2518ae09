#include "stores/QtClipPlayer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace corvane {

QtClipPlayer::QtClipPlayer(QObject* parent) : ClipPlayer(parent) {}

QtClipPlayer::~QtClipPlayer() = default;

bool QtClipPlayer::play(const QString& path)
{
    stop();
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return false;
    if (!m_player) {
        m_player = new QMediaPlayer(this);
        m_output = new QAudioOutput(this);
        m_player->setAudioOutput(m_output);
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia || status == QMediaPlayer::InvalidMedia)
                finish();
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this] { finish(); });
    }
    m_player->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    if (m_player->error() != QMediaPlayer::NoError)
        return false;
    m_isActive = true;
    m_player->play();
    return true;
}

void QtClipPlayer::stop()
{
    m_isActive = false;
    if (m_player)
        m_player->stop();
}

void QtClipPlayer::finish()
{
    if (!m_isActive)
        return;
    m_isActive = false;
    Q_EMIT finished();
}

}  // namespace corvane
