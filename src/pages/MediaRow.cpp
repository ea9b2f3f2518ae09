/*
 * Shows one screenshot or recording as a list row, with a picture, texts, a status, a link button
 * and a menu, all drawn from a record, a setup and the library's present state. The constructor
 * and wake() build the content; bind() updates it in place, or builds it again when the texts need
 * another layout. rest() deletes it and leaves the record, the setup and a fixed height, and a
 * null m_row is how the other methods recognise a resting row. The copy-link control belongs to
 * the row itself, so it is detached before the content goes and attached again once new content
 * stands.
 */
#include "pages/MediaRow.h"

#include "backend/LinkCopy.h"
#include "foundation/Clock.h"
#include "foundation/ShownText.h"
#include "library/MediaLibrary.h"
#include "pages/PageSupport.h"
#include "speech/Summarizer.h"
#include "ui/BasicViews.h"
#include "ui/BusySpinner.h"
#include "ui/LinkNote.h"
#include "ui/ListFormat.h"
#include "ui/Rows.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QActionGroup>
#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

// The system's orange, for the warning of a failed step.
constexpr AdaptiveColor warningOrange{0xFF9500, 0xFF9F0A};

}  // namespace

// ---- thumbnail

MediaThumbnail::MediaThumbnail(const MediaRecord& record, MediaLibrary& store, QWidget* parent)
    : QWidget(parent), m_record(record), m_store(store)
{
    // The size never depends on the picture, so a picture that arrives late cannot move the row's
    // texts.
    setFixedSize(boxWidth, boxHeight);
}

QString MediaThumbnail::placeholderSymbol() const
{
    // The suffix is asked before the library's kind, so "Talk.M4A" gets the waveform even in a
    // library of recordings. Lower-casing makes the comparison ignore case.
    if (QFileInfo(m_record.path).suffix().toLower() == u"m4a"_s)
        return u"waveform"_s;
    return m_store.kind() == MediaKind::Recording ? u"play.rectangle"_s : u"photo"_s;
}

// paintEvent() asks the library once and then keeps quiet; clearing m_asked is what allows the
// next request. Without it a picture that was dropped would stay a placeholder for as long as this
// widget shows the same record.
void MediaThumbnail::pictureChanged()
{
    m_asked = false;
    update();
}

void MediaThumbnail::setRecord(const MediaRecord& record)
{
    // Compared before m_record is overwritten. A record whose id and path are unchanged, for
    // example one that was only renamed, keeps its request state and needs no repaint here.
    const bool samePicture = record.id == m_record.id && record.path == m_record.path;
    m_record = record;
    if (!samePicture)
        pictureChanged();
}

QPixmap MediaThumbnail::fitted(const QImage& image) const
{
    const qreal ratio = devicePixelRatioF();
    // Fitted in device pixels: at a ratio of 2 the box of 96 by 54 needs 192 by 108. The key holds
    // this size beside the image's own cache key, so a screen with another ratio gets its own
    // pixmap, and a new image never finds the old one's.
    const QSize device = (QSizeF(size()) * ratio).toSize();
    // Shared by every row: a search or a scroll makes rows anew, and their pictures are already fitted.
    const QString key = u"media-thumbnail-%1-%2x%3"_s.arg(image.cacheKey()).arg(device.width()).arg(device.height());
    QPixmap made;
    if (QPixmapCache::find(key, &made))
        return made;
    // Aspect fill: scaled once to cover the box, centred, the overflow cut; each paint then copies it.
    const QImage covered = image.scaled(device, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // At a ratio of 1, a square image of 400 by 400 is scaled to 96 by 96, so the cut starts at x
    // = 0 and y = (96 - 54) / 2 = 21 and leaves out 21 pixel rows above and below.
    const QRect middle((covered.width() - device.width()) / 2, (covered.height() - device.height()) / 2,
                       device.width(), device.height());
    made = QPixmap::fromImage(covered.copy(middle));
    // Tells the painter that these are device pixels; without it a pixmap made for a ratio of 2
    // would be drawn at twice the box's width and height.
    made.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, made);
    return made;
}

void MediaThumbnail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = rect();
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    painter.fillPath(shape, Theme::Colors::surface.resolve(this));

    // Painted means on screen: the one moment a row's picture is worth reading.
    const QImage image = m_store.thumbnails().value(m_record.id);
    // The flag is set before the call, so a repaint during the load, or after a load that brought
    // nothing, does not ask again. pictureChanged() clears it.
    if (image.isNull() && !m_asked) {
        m_asked = true;
        m_store.loadThumbnail(m_record);
    }
    if (!image.isNull()) {
        // The clip rounds the picture's corners; it is undone before the edge is painted, so the
        // edge is not cut by it.
        painter.save();
        painter.setClipPath(shape);
        painter.drawPixmap(box.topLeft(), fitted(image));
        painter.restore();
    } else {
        Symbols::paint(painter, box, placeholderSymbol(), symbolSize, QFont::Normal,
                       Theme::Colors::textTertiary.resolve(this));
    }
    paintInnerEdge(painter, box, cornerRadius, Theme::Colors::border.resolve(this));
}

// ---- row

MediaRow::MediaRow(const MediaRecord& record, MediaLibrary& store, MediaRowServices services, MediaRowSetup setup,
                   QWidget* parent)
    : QWidget(parent), m_record(record), m_store(store), m_services(std::move(services)), m_setup(std::move(setup)),
      m_copyLink(new CopyLinkControl(m_services.clock, u"link"_s, this))
{
    // The control above takes its clock from m_services, which is ready by then because members
    // are initialised in the order of their declaration: m_services has to stay declared before
    // m_copyLink. The frame, like the control, lives as long as the row; only the ItemRow inside
    // it is replaced.
    m_frame = new QVBoxLayout(this);
    m_frame->setContentsMargins(0, 0, 0, 0);
    buildContent();
}

// Reads m_record and m_setup, so both have to be current before the call. Earlier content has to
// be gone as well, since the new ItemRow is added to the frame and takes no other's place.
void MediaRow::buildContent()
{
    auto* content = new QWidget();
    auto* line = new QHBoxLayout(content);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(contentSpacing);
    m_thumbnail = new MediaThumbnail(m_record, m_store);
    line->addWidget(m_thumbnail, 0, Qt::AlignVCenter);
    const std::optional<StyledText> hit =
        m_setup.hit ? m_setup.hit->preview(m_setup.query) : std::optional<StyledText>();
    m_text = new RowText(m_record.name(), m_setup.isNew ? std::optional(tr("New")) : std::nullopt,
                         preview(), 1, hit, subtitle());
    line->addWidget(m_text, 1, Qt::AlignVCenter);
    m_statusSlot = new QWidget();
    auto* slot = new QHBoxLayout(m_statusSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    line->addWidget(m_statusSlot, 0, Qt::AlignVCenter);

    // The task is dropped on purpose: a QCoro task starts at once and runs on without being
    // awaited.
    m_link = new RowIconButton(u"link"_s, {}, [this] { (void)copyLink(); });
    m_row = new ItemRow(m_setup.selection, false, deleteAction(), [this] { open(); }, content, {m_link},
                        [this](QMenu& menu) { fillMenu(menu); });
    m_frame->addWidget(m_row);
    if (isVisible())
        m_row->show();  // woken on a shown list: painted with this scroll step, not after it
    // When bind() rebuilds, this pointer still names a status that went with the old content. It
    // has to be null before refreshStatus() below, which would otherwise delete it a second time.
    m_status = nullptr;
    m_statusText.clear();
    // Attached only now because the callbacks reach for m_link, m_statusSlot and m_row, which have
    // to be the new ones.
    m_copyLink->attach({[this](const QString& symbol) { m_link->setSymbol(symbol); }, m_link,
                        tr("Copy link. Anyone with the link can see it."),
                        [this](LinkNote* note) {
                            // In the status slot, before the status.
                            static_cast<QHBoxLayout*>(m_statusSlot->layout())->insertWidget(0, note);
                        },
                        [this](bool pinned) { m_row->setPinsActions(pinned); }});
    refreshStatus();
}

// Tries the description, then the sender, and skips whichever has nothing left to show once
// cleaned. A description that cleans to nothing with the sender "Ana" gives "From Ana".
std::optional<QString> MediaRow::preview() const
{
    // A received item without a description of its own says who sent it.
    // Both may come from someone else: shown without what would reorder or hide the rest.
    if (m_record.description) {
        if (const QString shown = ShownText::lines(*m_record.description); !shown.isEmpty())
            return shown;
    }
    if (m_record.sender) {
        if (const QString shown = ShownText::line(*m_record.sender).trimmed(); !shown.isEmpty())
            return tr("From %1").arg(shown);
    }
    // A description that exists but shows nothing, with no sender to name, gives an empty text; no
    // description at all gives none.
    return m_record.description ? std::optional(QString()) : std::nullopt;
}

// The action holds the id and a guarded pointer to the library, not the row, so it still deletes
// the right record if the row was bound to another or destroyed while the question was open.
DeleteAction MediaRow::deleteAction() const
{
    QPointer<MediaLibrary> guarded(&m_store);
    return {tr("Delete “%1”?").arg(m_record.name()), tr("It goes to the Trash, so you can still get it back."),
            [guarded, id = m_record.id] {
                if (guarded)
                    guarded->trash({id});
            }};
}

bool MediaRow::bind(const MediaRecord& record, MediaRowSetup setup)
{
    if (!m_row)
        return false;
    // Taken before m_record is replaced, because afterwards both ids would be the same.
    const bool sameRecord = record.id == m_record.id;
    m_record = record;
    m_setup = std::move(setup);
    if (!sameRecord)
        m_copyLink->reset();  // the state was the other record's
    m_thumbnail->setRecord(m_record);
    const std::optional<StyledText> hit =
        m_setup.hit ? m_setup.hit->preview(m_setup.query) : std::optional<StyledText>();
    if (!m_text->setTexts(m_record.name(), m_setup.isNew ? std::optional(tr("New")) : std::nullopt,
                          preview(), hit, subtitle())) {
        // Its second line comes or goes: the content is made again inside this row.
        m_copyLink->detach();
        // Deleted and built again in the same call, so there is no resting state between. The
        // early return skips the updates below, as buildContent() already takes the delete action,
        // the selection and the status from the new record and setup.
        delete m_row;
        m_row = nullptr;
        buildContent();
        return true;
    }
    m_row->setDeleteAction(deleteAction());
    m_row->setSelection(m_setup.selection);
    refreshStatus();
    return true;
}

bool MediaRow::isResting() const
{
    return m_row == nullptr;
}

void MediaRow::rest()
{
    // A row not placed yet has no height of its own to keep.
    if (!m_row || !testAttribute(Qt::WA_Resized))
        return;
    // Keyboard focus inside stays where the user left it.
    if (const QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        return;
    // Has to come before the content is deleted, while height() still tells the height the row had
    // with it.
    setFixedHeight(height());  // the list keeps its length, so nothing below moves
    // The control works through the link button and the row, so it has to let go of them before
    // they are deleted.
    m_copyLink->detach();
    delete m_row;
    m_row = nullptr;
    m_text = nullptr;
    m_thumbnail = nullptr;
    m_link = nullptr;
    m_statusSlot = nullptr;
    m_status = nullptr;
}

void MediaRow::wake()
{
    if (m_row)
        return;
    // Built before the fixed height is released, so the layout never sees an empty row that is
    // free to shrink. Both limits are undone because setFixedHeight() had set both.
    buildContent();
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
}

// A record can be in several of the library's sets at once; the order here decides which one is
// told.
std::optional<QString> MediaRow::busy() const
{
    if (m_store.processing().contains(m_record.id))
        return tr("Preparing…");
    if (m_store.transcribing().contains(m_record.id))
        return tr("Transcribing…");
    if (m_store.summarizing().contains(m_record.id))
        return tr("Summarizing…");
    return std::nullopt;
}

// A file refused for its size is told before the other failures, and a list that gave no
// isTooLarge function skips that check.
std::optional<QString> MediaRow::failure() const
{
    if (m_services.isTooLarge && m_services.isTooLarge(m_record.id)) {
        // Only the bucket refuses a file, and only screenshots go there; a recording's link is what
        // would show its video.
        return m_store.kind() == MediaKind::Recording
                   ? tr("Too large to upload: files over 50 MB stay only on this computer, and the link doesn't "
                        "show the video")
                   : tr("Too large to upload: files over 50 MB stay only on this computer, and the link doesn't "
                        "show the screenshot");
    }
    if (m_store.transcriptFailed().contains(m_record.id))
        return tr("Couldn't transcribe");
    if (m_store.summaryFailed().contains(m_record.id))
        return tr("Couldn't summarize");
    return std::nullopt;
}

QString MediaRow::subtitle() const
{
    const QString time = page::timeOfDay(m_record.date);
    if (!m_setup.showsDay)
        return time;
    return ByDay::title(m_record.date.toLocalTime()) + u", "_s + time;
}

// Compares what should be shown with what is shown and replaces the widget only on a difference,
// so it can be called on every change in the library.
void MediaRow::refreshStatus()
{
    if (!m_row)
        return;  // a resting row looks again when it wakes
    const std::optional<QString> busyText = busy();
    // Work in progress hides an earlier failure: while a record is transcribed again, the row
    // shows the spinner and not "Couldn't transcribe".
    const std::optional<QString> failureText = busyText ? std::nullopt : failure();
    const QString text = busyText.value_or(failureText.value_or(QString()));
    const bool wantsSpinner = busyText.has_value();
    const bool hasSpinner = m_status && qobject_cast<BusySpinner*>(m_status);
    // The same words alone are not enough to keep the widget; it must also be of the right kind,
    // spinner or warning.
    if (m_status && text == m_statusText && wantsSpinner == hasSpinner)
        return;
    if (!m_status && text.isEmpty())
        return;
    // Reached with an empty text too, when the work ended without a failure: the old status goes
    // and none follows.
    delete m_status;
    m_status = nullptr;
    m_statusText = text;
    if (busyText) {
        m_status = new BusySpinner(*busyText);
    } else if (failureText) {
        m_status = new SymbolView(u"exclamationmark.triangle.fill"_s, 14, QFont::Normal, warningOrange);
        m_status->setToolTip(*failureText);
    }
    // Added at the end of the slot, so a link note, which is inserted at place 0, stays in front
    // of it.
    if (m_status)
        m_statusSlot->layout()->addWidget(m_status);
}

// A resting row has no text to update and just keeps the hit for when it wakes. When the text
// cannot take the hit in place, the setup is left as it was and the caller gets false.
bool MediaRow::setHit(std::optional<SearchHit> hit, const SearchQuery& query)
{
    if (m_text && !m_text->setHit(hit ? hit->preview(query) : std::optional<StyledText>()))
        return false;
    m_setup.hit = std::move(hit);
    m_setup.query = query;
    return true;
}

void MediaRow::setSelection(std::optional<RowSelection> selection)
{
    // Kept in the setup as well, so that a row at rest wakes with the present selection. The copy
    // has to come before the move below.
    m_setup.selection = selection;
    if (m_row)
        m_row->setSelection(std::move(selection));
}

QCoro::Task<> MediaRow::copyLink()
{
    // Not a coroutine itself: its captures would go before the making ends. Named: g++ 12 destroys a
    // temporary of a co_await's expression twice.
    std::function<LinkCopy::Making()> make = [store = &m_store, record = m_record] { return store->shareLink(record); };
    co_await m_copyLink->copy(std::move(make));
}

// The record and the hit's time are copied when the click comes, so a row bound to another record
// while the link is made still opens the page that was clicked. A hit without a time, such as one
// in the title, passes none on.
void MediaRow::open()
{
    // The same wait, and the same words, as its Copy link.
    std::function<LinkCopy::Making()> make = [store = &m_store, record = m_record] { return store->shareLink(record); };
    std::function<void(const Result<QUrl>&)> use = [store = QPointer(&m_store), record = m_record,
                                                     seconds = m_setup.hit ? m_setup.hit->time : std::nullopt](
                                                        const Result<QUrl>& made) {
        if (store)
            store->openInBrowser(record, made, seconds);
    };
    (void)m_copyLink->open(std::move(make), std::move(use));
}

void MediaRow::fillMenu(QMenu& menu)
{
    MediaLibrary& store = m_store;
    const QString id = m_record.id;
    // The row can be gone by the time an entry is chosen, hence the guarded pointer. "Edit" needs
    // no row at all: it holds copies of the function and the id.
    QPointer<MediaRow> self(this);
    menu.addAction(tr("Copy link"), [self] {
        if (self)
            (void)self->copyLink();
    });
    menu.addAction(tr("Edit"), [edit = m_services.edit, id] {
        if (edit)
            edit(id);
    });
    menu.addSeparator();
    if (store.kind() == MediaKind::Recording) {
        const MediaVersion current = m_record.current();
        QAction* transcribe = menu.addAction(current.transcript ? tr("Retry transcript") : tr("Transcribe"),
                                             [&store, id] { store.transcribe(id); });
        // hasAudio has three states, and only a known false switches the entry off; a record whose
        // sound is not known yet can still be transcribed.
        transcribe->setEnabled(m_record.hasAudio != std::optional(false) && !store.transcribing().contains(id) &&
                               !store.processing().contains(id));
        // Without a language model nothing is offered: the page says once why.
        if (Summarizer::canSummarize()) {
            QAction* summarize = menu.addAction(current.summary ? tr("Summarize again") : tr("Summarize"),
                                                [&store, id] { store.summarize(id); });
            // A summary is made from the transcript, so a missing or empty one leaves the entry
            // disabled.
            summarize->setEnabled(!store.summarizing().contains(id) && current.transcript &&
                                  !current.transcript->isEmpty());
        }
    }
    fillVersions(*menu.addMenu(tr("Versions")));
    menu.addSeparator();
    menu.addAction(tr("Download"), [&store, record = m_record, folder = m_setup.downloadFolder] {
        store.download(record, folder);
    });
    if (store.isDownloaded(m_record))
        menu.addAction(tr("Show in Files"), [&store, record = m_record] { store.reveal(record); });
}

void MediaRow::fillVersions(QMenu& menu) const
{
    MediaLibrary& store = m_store;
    const QString id = m_record.id;
    const bool processing = store.processing().contains(id);
    const QList<MediaVersion> all = m_record.allVersions();
    const QString current = m_record.current().id;
    auto* group = new QActionGroup(&menu);
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    // Counts down, so the highest number stands on top: three versions give the entries 3, 2 and
    // 1, taken from places 2, 1 and 0 of the list.
    for (qsizetype number = all.size(); number >= 1; --number) {
        const MediaVersion& version = all.at(number - 1);
        QAction* entry = menu.addAction(tr("Version %1 · %2").arg(number).arg(page::dateAndTime(version.date)));
        entry->setCheckable(true);
        entry->setChecked(version.id == current);
        entry->setEnabled(!processing);
        // The exclusive group keeps exactly one entry ticked, and a click on the ticked one still
        // triggers it, which is why the handler compares the ids.
        group->addAction(entry);
        // Choosing the current entry again (which cannot be switched off) changes nothing.
        QObject::connect(entry, &QAction::triggered, &menu, [&store, id, versionId = version.id, current] {
            if (versionId != current)
                store.switchVersion(id, versionId);
        });
    }
    menu.addSeparator();
    const bool isRecording = store.kind() == MediaKind::Recording;
    // Both functions are copied into their actions, and an unset one makes the entry do nothing.
    // Like the switch of versions, they wait while the record is being processed.
    QAction* fresh = menu.addAction(isRecording ? tr("Record a new version") : tr("Take a new screenshot"),
                                    [action = m_setup.newVersion] {
                                        if (action)
                                            action();
                                    });
    fresh->setEnabled(!processing);
    QAction* upload = menu.addAction(tr("Upload new version"), [action = m_setup.uploadVersion] {
        if (action)
            action();
    });
    upload->setEnabled(!processing);
}

}  // namespace corvane
