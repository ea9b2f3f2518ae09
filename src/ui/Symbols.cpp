/*
 * Turns symbol names into tinted pixmaps. A name is looked up in registry, filePath makes its
 * entry a file, renderer loads that file once, and Symbols::pixmap draws and colours it at the
 * wanted size. Two caches serve this path: parsed drawings stay in renderer for the whole run,
 * while finished pixmaps sit in Qt's shared QPixmapCache, which may drop them and have them drawn
 * again. A symbol that cannot be loaded ends as a null pixmap, which Symbols::paint skips.
 */
#include "ui/Symbols.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <QtMath>

#include <memory>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// Symbol name → an Adwaita symbolic icon ("context/name") or one of our own (":/corvane/symbols/…").
const QHash<QString, QString>& registry()
{
    // Built at the first lookup and shared from then on. An entry that begins with a colon is a
    // complete resource path; the others lack the theme folder and the ".svg" ending, which
    // filePath adds.
    static const QHash<QString, QString> table = {
        {u"bolt.fill"_s, u":/corvane/symbols/bolt.fill.svg"_s},
        {u"waveform"_s, u":/corvane/symbols/waveform.svg"_s},
        {u"xmark"_s, u"ui/window-close-symbolic"_s},
        {u"stop.fill"_s, u"actions/media-playback-stop-symbolic"_s},
        {u"play.fill"_s, u"actions/media-playback-start-symbolic"_s},
        {u"pause.fill"_s, u"actions/media-playback-pause-symbolic"_s},
        {u"arrow.counterclockwise"_s, u"actions/object-rotate-left-symbolic"_s},
        {u"arrow.clockwise"_s, u"actions/view-refresh-symbolic"_s},
        {u"trash"_s, u"places/user-trash-symbolic"_s},
        {u"magnifyingglass"_s, u"actions/edit-find-symbolic"_s},
        {u"ellipsis"_s, u"actions/view-more-symbolic"_s},
        {u"checkmark"_s, u"actions/object-select-symbolic"_s},
        {u"checkmark.square.fill"_s, u"ui/checkbox-checked-symbolic"_s},
        {u"square"_s, u"ui/checkbox-symbolic"_s},
        // Adwaita's pan icons are small solid triangles; the toolbar's chevrons are drawn lines.
        {u"chevron.left"_s, u":/corvane/symbols/chevron.left.svg"_s},
        {u"chevron.up"_s, u":/corvane/symbols/chevron.up.svg"_s},
        {u"chevron.down"_s, u":/corvane/symbols/chevron.down.svg"_s},
        {u"chevron.right"_s, u":/corvane/symbols/chevron.right.svg"_s},
        {u"pencil"_s, u"actions/document-edit-symbolic"_s},
        // Adwaita's link icon means inserting one; ours is the plain chain of two links.
        {u"link"_s, u":/corvane/symbols/link.svg"_s},
        {u"arrow.right"_s, u"actions/go-next-symbolic"_s},
        {u"plus"_s, u"actions/list-add-symbolic"_s},
        {u"mic.fill"_s, u"devices/audio-input-microphone-symbolic"_s},
        {u"doc.on.doc"_s, u"actions/edit-copy-symbolic"_s},
        {u"display"_s, u"devices/video-display-symbolic"_s},
        {u"rectangle.dashed"_s, u":/corvane/symbols/rectangle.dashed.svg"_s},
        {u"macwindow"_s, u":/corvane/symbols/macwindow.svg"_s},
        {u"mic"_s, u"devices/audio-input-microphone-symbolic"_s},
        {u"note.text"_s, u"mimetypes/x-office-document-symbolic"_s},
        {u"lightbulb"_s, u":/corvane/symbols/lightbulb.svg"_s},
        {u"checklist"_s, u"actions/view-list-bullet-symbolic"_s},
        {u"camera.viewfinder"_s, u"devices/camera-photo-symbolic"_s},
        {u"record.circle"_s, u"actions/media-record-symbolic"_s},
        {u"tray.and.arrow.down"_s, u"places/folder-download-symbolic"_s},
        {u"character.book.closed"_s, u"legacy/accessories-dictionary-symbolic"_s},
        {u"gearshape"_s, u"emblems/emblem-system-symbolic"_s},
        {u"sidebar.left"_s, u"actions/sidebar-show-symbolic"_s},
        {u"photo"_s, u"mimetypes/image-x-generic-symbolic"_s},
        {u"play.rectangle"_s, u"mimetypes/video-x-generic-symbolic"_s},
        {u"waveform"_s, u"mimetypes/audio-x-generic-symbolic"_s},
        {u"exclamationmark.triangle.fill"_s, u"status/dialog-warning-symbolic"_s},
        {u"slider.horizontal.3"_s, u":/corvane/symbols/slider.horizontal.3.svg"_s},
        // Shortcuts are keys on any keyboard here; there is no command key to draw.
        {u"command"_s, u"devices/input-keyboard-symbolic"_s},
        {u"eye.slash"_s, u"actions/view-conceal-symbolic"_s},
        {u"lock.shield"_s, u"status/security-high-symbolic"_s},
        {u"video"_s, u"devices/camera-video-symbolic"_s},
        {u"person.crop.circle"_s, u"status/avatar-default-symbolic"_s},
        // The live note panel.
        {u"sparkles"_s, u":/corvane/symbols/sparkles.svg"_s},
        {u"wand.and.stars"_s, u":/corvane/symbols/wand.and.stars.svg"_s},
        {u"mic.slash"_s, u"status/microphone-disabled-symbolic"_s},
        {u"mic.slash.fill"_s, u"status/microphone-disabled-symbolic"_s},
        {u"speaker.wave.2.fill"_s, u"status/audio-volume-high-symbolic"_s},
        {u"speaker.slash"_s, u"status/audio-volume-muted-symbolic"_s},
        {u"speaker.slash.fill"_s, u"status/audio-volume-muted-symbolic"_s},
        {u"moon"_s, u"status/weather-clear-night-symbolic"_s},
        {u"externaldrive"_s, u"devices/drive-harddisk-symbolic"_s},
        {u"timer"_s, u"status/alarm-symbolic"_s},
        {u"bubble.left"_s, u"actions/chat-message-new-symbolic"_s},
        {u"arrow.triangle.2.circlepath"_s, u"emblems/emblem-synchronizing-symbolic"_s},
        {u"arrow.up"_s, u"actions/go-up-symbolic"_s},
        {u"exclamationmark.triangle.fill"_s, u"status/dialog-warning-symbolic"_s},
        {u"video.fill"_s, u"devices/camera-video-symbolic"_s},
        {u"video.slash.fill"_s, u"status/camera-disabled-symbolic"_s},
        {u"rectangle.slash"_s, u":/corvane/symbols/rectangle.slash.svg"_s},
        {u"cursorarrow.rays"_s, u":/corvane/symbols/cursorarrow.rays.svg"_s},
        {u"checkmark.circle.fill"_s, u"emblems/emblem-ok-symbolic"_s},
    };
    return table;
}

QString filePath(const QString& entry)
{
    // Resource paths are returned without a check that they exist; renderer finds out when it
    // loads the drawing.
    if (entry.startsWith(u':'))
        return entry;
    // The theme search paths come first and the first file found wins. For example,
    // "ui/window-close-symbolic" can become
    // "/usr/share/icons/Adwaita/scalable/ui/window-close-symbolic.svg".
    const QStringList roots = QIcon::themeSearchPaths() + QStringList{u"/usr/share/icons"_s};
    for (const QString& root : roots) {
        const QString path = root + u"/Adwaita/scalable/"_s + entry + u".svg"_s;
        if (QFile::exists(path))
            return path;
    }
    return {};
}

// Main thread only, like every widget that draws a symbol.
QSvgRenderer* renderer(const QString& name)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;  // a missing icon is remembered as null
    // A hit may hold null. Returning it as it is keeps a missing icon from being searched for on
    // disk at every repaint.
    if (auto it = cache.constFind(name); it != cache.constEnd())
        return it->get();
    std::shared_ptr<QSvgRenderer> loaded;
    if (const QString path = filePath(registry().value(name)); !path.isEmpty()) {
        auto candidate = std::make_shared<QSvgRenderer>(path);
        // A file that exists but does not parse as SVG is treated like a missing one.
        if (candidate->isValid())
            loaded = std::move(candidate);
    }
    // Failures are stored as well, so an icon installed while the application runs is not picked
    // up before a restart. Entries are never removed, which keeps the plain pointer returned here
    // valid for callers.
    cache.insert(name, loaded);
    return loaded.get();
}

}  // namespace

bool Symbols::isKnown(const QString& name)
{
    // Tells that the name is in the table, not that its icon can be loaded: pixmap may still
    // return null for a known name.
    return registry().contains(name);
}

QPixmap Symbols::pixmap(const QString& name, qreal pointSize, QFont::Weight weight, const QColor& color,
                        qreal devicePixelRatio)
{
    // Timers and pills repaint often: keep each tinted drawing once rendered.
    const QString key = QStringLiteral("corvane-symbol:%1:%2:%3:%4:%5")
                            .arg(name)
                            .arg(pointSize)
                            .arg(int(weight))
                            .arg(color.rgba(), 8, 16)
                            .arg(devicePixelRatio);
    QPixmap result;
    if (QPixmapCache::find(key, &result))
        return result;
    QSvgRenderer* svg = renderer(name);
    // The null result is not put into the pixmap cache; renderer already remembers the failure.
    if (!svg)
        return {};
    // The image is measured in device pixels and rounded up: 14 points at a ratio of 1.25 are
    // 17.5, so the image is 18 by 18.
    const int side = qCeil(pointSize * devicePixelRatio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the tinting below relies on everything outside the
    // glyph being transparent.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is turned into a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(0, 0, side, side);
        // A heavier weight is drawn as the glyph spread by a fraction of a pixel in each direction.
        const qreal spread = weight >= QFont::Bold ? 0.6 : weight >= QFont::DemiBold ? 0.35 : 0.0;
        if (spread > 0) {
            // The spread is given in logical pixels, so that strokes thicken equally on every
            // screen: bold at a ratio of 2 moves the copies by 0.6 * 2 = 1.2 device pixels.
            const qreal d = spread * devicePixelRatio;
            for (const QPointF offset : {QPointF(-d, 0), QPointF(d, 0), QPointF(0, -d), QPointF(0, d)})
                svg->render(&painter, box.translated(offset));
        }
        svg->render(&painter, box);
        // SourceIn keeps the coverage already drawn and replaces its colour, so the icon's own
        // colour does not matter. A translucent colour scales the coverage by its alpha. This must
        // follow all the glyph copies, since it tints whatever is in the image by then.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(box, color);
    }
    result = QPixmap::fromImage(image);
    // Set before the insertion, so that pixmaps taken from the cache carry the ratio as well.
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void Symbols::paint(QPainter& painter, const QRectF& box, const QString& name, qreal pointSize, QFont::Weight weight,
                    const QColor& color)
{
    // The ratio comes from the device painted on, so a window on a denser screen gets its own
    // sharper pixmap under a separate key.
    const QPixmap symbol = pixmap(name, pointSize, weight, color, painter.device()->devicePixelRatioF());
    if (symbol.isNull())
        return;
    const QSizeF size(pointSize, pointSize);
    // The target is exactly pointSize in logical pixels, whatever the rounding of the pixmap: the
    // 18 pixels from the example in pixmap are fitted into 14. A 14-point symbol in a 16 by 16 box
    // starts at (1, 1). One larger than its box reaches over the edges, as nothing clips it here.
    const QRectF target(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
    painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
}

}  // namespace corvane
