/*
 * Paints the pieces of a request fold and turns mouse input on its header into a click. A stack
 * thumbnail asks the library for its picture on its first paint, shows a placeholder until the
 * library reports that picture, and composes both into cached images so that later paints only
 * copy pixels. The chevron is redrawn at whatever turn it is given, and the header emits clicked
 * after a press and release of the left button inside it.
 */
#include "pages/RequestFold.h"

#include "library/MediaLibrary.h"
#include "ui/BasicViews.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace corvane {

StackThumb::StackThumb(const MediaRecord& record, MediaLibrary& store, int width, QWidget* parent)
    : QWidget(parent), m_record(record), m_id(record.id), m_store(&store)
{
    // The widget is larger than the picture by this margin on all four sides, because the backing
    // is drawn outside the frame and would be cut off at the widget's edge. draw takes the same
    // margin off again.
    const int outer = qCeil(backing);
    setFixedSize(width + 2 * outer, height + 2 * outer);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&store, &MediaLibrary::thumbnailChanged, this, [this](const QString& id) {
        if (id != m_id)
            return;
        m_asked = false;  // a picture dropped, or one worth asking for again
        update();
    });
}

bool StackThumb::hasPicture() const
{
    return m_store && !m_store->thumbnails().value(m_id).isNull();
}

void StackThumb::paintEvent(QPaintEvent*)
{
    // Asked when first drawn, so only the folds scrolled into view read pictures.
    if (!m_asked && m_store && !hasPicture()) {
        // Set before the load starts, so repaints in the meantime, or after a load that gave
        // nothing, do not ask again. Only a thumbnailChanged for this id clears it.
        m_asked = true;
        // The record as it is now: the one this was made with may have changed since.
        const std::optional<MediaRecord> now = m_store->record(m_id);
        m_store->loadThumbnail(now ? *now : m_record);
    }
    const QImage picture = m_store ? m_store->thumbnails().value(m_id) : QImage();
    // Drawn once per picture: the page redraws every fold's stack whenever anything on it changes,
    // and the placeholder, the same for all, is drawn once for all of them.
    static QImage placeholder;
    QImage& drawn = picture.isNull() ? placeholder : m_drawn;
    const qreal ratio = devicePixelRatioF();
    // Rendered in device pixels to stay sharp: a 40 by 30 widget at a ratio of 1.5 gets a 60 by 45
    // image.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The cache key catches a new picture of the same size, which the size and ratio tests would
    // miss.
    if (drawn.size() != pixels || drawn.devicePixelRatio() != ratio ||
        (!picture.isNull() && m_drawnPicture != picture.cacheKey())) {
        m_drawnPicture = picture.cacheKey();
        drawn = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn.setDevicePixelRatio(ratio);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        draw(painter, picture);
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), drawn);
    // An empty image fails the size test above, so the next picture to arrive is drawn afresh.
    if (picture.isNull())
        m_drawn = QImage();
}

void StackThumb::draw(QPainter& painter, const QImage& picture) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal outer = qCeil(backing);
    const QRectF frame = QRectF(rect()).adjusted(outer, outer, -outer, -outer);
    QPainterPath back;
    back.addRoundedRect(frame.adjusted(-backing, -backing, backing, backing), cornerRadius + 1, cornerRadius + 1);
    painter.fillPath(back, QColor(0, 0, 0, qRound(255 * 0.6)));

    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    if (picture.isNull()) {
        painter.fillPath(shape, QColor(255, 255, 255, qRound(255 * 0.08)));
    } else {
        // The clip must end before the inner edge is painted, hence the save and restore.
        painter.save();
        painter.setClipPath(shape);
        // Fill the frame, cropping what is over.
        const QSizeF scaled = QSizeF(picture.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
        // Centred, so the excess is cut equally: a 200 by 100 picture in a 40 by 40 frame becomes
        // 80 by 40 and loses 20 on the left and right.
        const QRectF target(frame.center().x() - scaled.width() / 2, frame.center().y() - scaled.height() / 2,
                            scaled.width(), scaled.height());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, picture);
        painter.restore();
    }
    paintInnerEdge(painter, frame, cornerRadius, QColor(255, 255, 255, qRound(255 * 0.14)));
}

FoldChevron::FoldChevron(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void FoldChevron::setTurn(qreal turn)
{
    m_turn = turn;
    update();
}

void FoldChevron::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the origin in the middle the symbol turns on the spot: 0 points right, 1 points down.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(90 * m_turn);
    const QRectF box(-width() / 2.0, -height() / 2.0, width(), height());
    Symbols::paint(painter, box, u"chevron.right"_s, 11, QFont::DemiBold, Theme::Colors::textTertiary.resolve(this));
}

void RequestFoldHeader::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left one is held clears this, which cancels the click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void RequestFoldHeader::mouseReleaseEvent(QMouseEvent* event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the signal, so nothing here is touched after the slots have run.
    m_pressed = false;
    if (click)
        Q_EMIT clicked();
}

}  // namespace corvane
