/*
 * Builds the dark popover where the recording's options are set and keeps it in step with the
 * RecordingController. A click goes to one of the controller's setters; the controller's change
 * signals come back to refresh(), which writes the shown values into the widgets again, so no
 * setting is stored here. This does not loop, because the widgets are heard through activated and
 * clicked, which Qt emits for the user's actions and not for setCurrentIndex or setChecked.
 * Choosing a folder takes a longer path: the toolbar leaves, the modal chooser runs, and the
 * toolbar comes back.
 */
#include "recording/panels/RecordingOptionsView.h"

#include "recording/RecordingController.h"
#include "recording/panels/BarButtons.h"
#include "recording/panels/PanelText.h"
#include "ui/Switch.h"
#include "ui/Symbols.h"
#include "ui/Theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

namespace {

QLabel* textLabel(const QString& text, const QFont& font, qreal opacity, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps a folder name with angle brackets in it from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::white(opacity));
    label->setPalette(palette);
    return label;
}

// One segment of the countdown control; the row of them is 200 wide.
class Segment final : public QAbstractButton {
public:
    // Checking a segment does not by itself switch its neighbours off; the exclusive QButtonGroup
    // in the view does that. Four segments of 50 fill the row's 200 exactly, so a fifth choice
    // needs another width here or in SegmentRow.
    Segment(const QString& title, QWidget* parent) : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(50, 22);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::white(0.22));
            // The inset of 1.5 on each side leaves 47 × 19 of the 50 × 22, so the row's background
            // stays visible as a rim around the highlight.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
        }
        painter.setFont(Theme::systemFont(11.5, isChecked() ? QFont::DemiBold : QFont::Medium));
        painter.setPen(Theme::white(isChecked() ? 1.0 : 0.75));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// Paints just the rounded track. Qt draws a parent before its children, so the segments' highlight
// and text land on top of it.
class SegmentRow final : public QWidget {
public:
    explicit SegmentRow(QWidget* parent) : QWidget(parent) { setFixedSize(200, 22); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::white(0.08));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

// "All settings": the gear and the text, the whole row clickable.
class SettingsLink final : public QAbstractButton {
public:
    explicit SettingsLink(QWidget* parent) : QAbstractButton(parent)
    {
        setText(u"All settings"_s);
        setAccessibleName(text());
        setFocusPolicy(Qt::NoFocus);
        // The gear's 12 and a gap of 6 put the text at x = 18, where paintEvent starts it. Measure
        // with the font that paintEvent sets, or the text no longer fits; rounding up and adding 1
        // leaves it a little room.
        const QFontMetricsF metrics(Theme::systemFont(12, QFont::Medium));
        setFixedSize(qCeil(12 + 6 + metrics.horizontalAdvance(text())) + 1, qCeil(metrics.height()) + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(painter, QRectF(0, 0, 12, height()), u"gearshape"_s, 12, QFont::Medium, Theme::white(0.8));
        painter.setFont(Theme::systemFont(12, QFont::Medium));
        painter.setPen(Theme::white(0.8));
        painter.drawText(QRectF(18, 0, width() - 18, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

}  // namespace

RecordingOptionsView::RecordingOptionsView(RecordingController& controller, std::function<void()> leave,
                                           std::function<void()> back, QWidget* parent)
    : SmokedGlass(20, SmokedGlass::standardTint, parent), m_controller(controller), m_leave(std::move(leave)),
      m_back(std::move(back))
{
    // Margins of 14 leave 372 of the 400 for the content. The note and the separator below repeat
    // that as 400 - 28, so these numbers change together.
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignLeft);
    column->addWidget(textLabel(u"Options"_s, Theme::systemFont(11, QFont::DemiBold), 0.75, this));

    // Adds one line: a label, its control and, if given, a second control. The label's 84 and the
    // spacing of 10 start the controls at the same x, and the stretch keeps them at the left. It
    // captures by reference, so it must not be kept beyond this constructor.
    const auto row = [&](const QString& label, QWidget* control, QWidget* extra = nullptr) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        QLabel* name = textLabel(label, Theme::systemFont(12.5), 0.9, this);
        name->setFixedWidth(84);
        line->addWidget(name);
        line->addWidget(control);
        if (extra)
            line->addWidget(extra);
        line->addStretch();
        column->addLayout(line);
    };

    m_quality = new QComboBox(this);
    m_quality->setFocusPolicy(Qt::NoFocus);
    m_quality->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_quality->setAccessibleName(u"Quality"_s);
    // A quality that cannot be chosen is greyed as the settings' menus grey theirs; the bar is dark.
    m_quality->setStyleSheet(
        u"QComboBox { background: rgba(255,255,255,31); color: white; border: none; border-radius: 6px;"
        u" padding: 3px 8px; font-size: 12px; }"
        u"QComboBox::drop-down { border: none; width: 16px; }"
        u"QComboBox QAbstractItemView { background: #2b2b2b; color: white; border: 1px solid #444;"
        u" selection-background-color: #2997ff; outline: none; }"
        u"QComboBox QAbstractItemView::item { min-height: 22px; padding: 0 6px; }"
        u"QComboBox QAbstractItemView::item:disabled { color: %1; }"_s.arg(
            Theme::Colors::textTertiary.resolve(Appearance::Dark).name()));
    // The style's own list draws every row as a menu item in the combo's colours, turned off or not.
    m_quality->setItemDelegate(new QStyledItemDelegate(m_quality));
    // A QStandardItemModel lets single rows be disabled, and refresh() casts the combo's model
    // back to this type. Row i stands for allRecordingQualities.at(i); the handler below and
    // refresh() both rely on that order.
    auto* model = new QStandardItemModel(m_quality);
    for (const RecordingQuality quality : allRecordingQualities)
        model->appendRow(new QStandardItem(PanelText::qualityTitle(quality)));
    m_quality->setModel(model);
    connect(m_quality, &QComboBox::activated, this, [this](int index) {
        // Checked before the cast, since -1 would turn into a huge std::size_t.
        if (index >= 0 && index < int(allRecordingQualities.size()))
            m_controller.setQuality(allRecordingQualities.at(std::size_t(index)));
    });
    row(u"Quality"_s, m_quality);

    m_folder = textLabel({}, Theme::systemFont(12.5, QFont::Medium), 1.0, this);
    m_choose = new ConfirmButton(u"Choose…"_s, false, [this] { chooseFolder(); }, this);
    row(u"Download to"_s, m_folder, m_choose);

    auto* segments = new SegmentRow(this);
    auto* segmentLine = new QHBoxLayout(segments);
    segmentLine->setContentsMargins(0, 0, 0, 0);
    segmentLine->setSpacing(0);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (const int seconds : countdownChoices) {
        auto* segment = new Segment(PanelText::countdownSegment(seconds), segments);
        segmentLine->addWidget(segment);
        group->addButton(segment);
        m_segments.append(segment);
        // The number is captured by value, so the handler still has its own after the loop has
        // moved on.
        connect(segment, &QAbstractButton::clicked, this, [this, seconds] { m_controller.setCountdown(seconds); });
    }
    row(u"Countdown"_s, segments);

    m_cursor = new Switch(u"Show mouse pointer"_s, m_controller.showsCursor(), this);
    connect(m_cursor, &QAbstractButton::clicked, this, [this](bool on) { m_controller.setShowsCursor(on); });
    column->addWidget(m_cursor);

    auto* hideBox = new QVBoxLayout;
    hideBox->setSpacing(3);
    m_hide = new Switch(u"Hide Corvane in my recordings"_s, !m_controller.showsCorvane(), this);
    // The switch says "hide" while the controller keeps "shows", so the value is negated both
    // ways: switching on calls setShowsCorvane(false), and refresh() turns that false back into a
    // checked switch.
    connect(m_hide, &QAbstractButton::clicked, this, [this](bool on) { m_controller.setShowsCorvane(!on); });
    hideBox->addWidget(m_hide);
    QLabel* note = textLabel(u"When off, your notes and the widget show up in the video, and also if you share "
                             u"your screen while recording."_s,
                             Theme::systemFont(11), 0.65, this);
    note->setWordWrap(true);
    note->setFixedWidth(400 - 28);
    hideBox->addWidget(note);
    column->addLayout(hideBox);

    auto* separator = new QWidget(this);
    separator->setFixedSize(400 - 28, 1);
    // Without this the child would not fill itself with its Window colour, and the line would not
    // be seen.
    separator->setAutoFillBackground(true);
    QPalette palette = separator->palette();
    palette.setColor(QPalette::Window, BarStyle::border);
    separator->setPalette(palette);
    column->addWidget(separator);

    m_allSettings = new SettingsLink(this);
    // The toolbar is closed first, then the settings open if a function for that is set. The
    // handler still reads m_controller through this view after close(), so the view has to outlive
    // that call; the toolbar therefore drops its popover with deleteLater().
    connect(m_allSettings, &QAbstractButton::clicked, this, [this] {
        m_controller.close();
        if (const std::function<void()>& open = m_controller.onOpenSettings())
            open();
    });
    column->addWidget(m_allSettings);

    // The braced list compiles only while these signals share one signature. A new option needs
    // its signal here and its line in refresh().
    for (const auto signal : {&RecordingController::qualityChanged, &RecordingController::savesToFileChanged,
                              &RecordingController::folderNameChanged, &RecordingController::countdownSecondsChanged,
                              &RecordingController::showsCursorChanged, &RecordingController::showsCorvaneChanged,
                              &RecordingController::targetChanged})
        connect(&m_controller, signal, this, &RecordingOptionsView::refresh);
    // The folder text, the checked segment and the current quality are not set above; this first
    // call fills them in.
    refresh();
}

void RecordingOptionsView::refresh()
{
    auto* model = static_cast<QStandardItemModel*>(m_quality->model());
    for (std::size_t i = 0; i < allRecordingQualities.size(); ++i) {
        const RecordingQuality quality = allRecordingQualities.at(i);
        const PanelText::QualityEntry entry = PanelText::qualityEntry(m_controller, quality, u" — above this screen"_s);
        QStandardItem* item = model->item(int(i));
        item->setText(entry.title);
        item->setEnabled(entry.enabled);
        // Set whatever entry.enabled says, so the controller's quality remains the one shown even
        // if its row is greyed.
        if (quality == m_controller.quality())
            m_quality->setCurrentIndex(int(i));
    }
    m_folder->setText(PanelText::oneLine(m_controller.savesToFile() ? m_controller.folderName()
                                                                    : u"Only in the cloud"_s));
    // A negative countdown counts as 0 and lights the first segment. In an exclusive group Qt
    // ignores unchecking the checked button: going from 0 to 3, setChecked(false) on the first
    // segment does nothing, and setChecked(true) on the second then switches the first off.
    for (qsizetype i = 0; i < m_segments.size(); ++i)
        m_segments.at(i)->setChecked(countdownChoices[i] == std::max(0, m_controller.countdownSeconds()));
    m_cursor->setChecked(m_controller.showsCursor());
    m_hide->setChecked(!m_controller.showsCorvane());
}

void RecordingOptionsView::chooseFolder()
{
    // The chooser is modal; the toolbar would sit above it, so it leaves until the chooser closes.
    // Copies: the popover may be rebuilt while the chooser runs.
    const std::function<void()> leave = m_leave;
    const std::function<void()> back = m_back;
    if (leave)
        leave();
    // From here on no member may be read, because this view may be gone when the call returns.
    // That is why the local copy is run below and not m_back.
    m_controller.chooseFolderPanel();
    if (back)
        back();
}

}  // namespace corvane
