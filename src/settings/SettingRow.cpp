#include "settings/SettingRow.h"

#include "ui/BasicViews.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QHash>
#include <QVBoxLayout>

#include <array>
#include <optional>

namespace corvane {

struct WrappedLabel::Measures {
    struct Known {
        int width = -1;
        int height = 0;
    };
    std::array<Known, 4> known;
    qsizetype next = 0;
    std::optional<QSize> size;
    std::optional<QSize> minimum;
};

namespace {

// All a plain word-wrapped label's measures depend on.
struct MeasureKey {
    QString text;
    QFont font;
    QMargins margins;
    int margin = 0;
    int indent = 0;
    int alignment = 0;
    int dpi = 0;
    bool operator==(const MeasureKey&) const = default;
};

size_t qHash(const MeasureKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.font, key.margins.left(), key.margins.top(), key.margins.right(),
                      key.margins.bottom(), key.margin, key.indent, key.alignment, key.dpi);
}

}  // namespace

WrappedLabel::WrappedLabel(const QString& text, const QFont& font, const AdaptiveColor& colour, QWidget* parent)
    : ThemedLabel(text, font, colour, parent)
{
    setWordWrap(true);
}

// A label given a width of its own measures by it, and QLabel keeps its hints through a change of
// it: such a label keeps to its own.
bool WrappedLabel::sharesMeasures() const
{
    return minimumWidth() == 0 && maximumWidth() == QWIDGETSIZE_MAX;
}

WrappedLabel::Measures& WrappedLabel::measures() const
{
    static QHash<MeasureKey, Measures> known;
    MeasureKey key{text(), font(), contentsMargins(), margin(), indent(), int(alignment()), logicalDpiY()};
    if (known.size() > 512 && !known.contains(key))
        known.clear();  // a bound for texts made up as the program runs
    return known[std::move(key)];
}

// Each measure is worked out before it is stored: the table is looked up again, as working it out
// may have changed the table.
int WrappedLabel::heightForWidth(int width) const
{
    if (!sharesMeasures())
        return ThemedLabel::heightForWidth(width);
    for (const Measures::Known& known : measures().known) {
        if (known.width == width)
            return known.height;
    }
    const int height = ThemedLabel::heightForWidth(width);
    Measures& measured = measures();
    measured.known[size_t(measured.next)] = {width, height};
    measured.next = (measured.next + 1) % qsizetype(measured.known.size());
    return height;
}

QSize WrappedLabel::sizeHint() const
{
    if (!sharesMeasures())
        return ThemedLabel::sizeHint();
    if (const std::optional<QSize> known = measures().size)
        return *known;
    const QSize size = ThemedLabel::sizeHint();
    measures().size = size;
    return size;
}

QSize WrappedLabel::minimumSizeHint() const
{
    if (!sharesMeasures())
        return ThemedLabel::minimumSizeHint();
    if (const std::optional<QSize> known = measures().minimum)
        return *known;
    const QSize size = ThemedLabel::minimumSizeHint();
    measures().minimum = size;
    return size;
}

SettingRow::SettingRow(const QString& title, const QString& detail, QList<QWidget*> controls, QWidget* parent)
    : QWidget(parent),
      m_title(new WrappedLabel(title, Theme::systemFont(14, QFont::Medium), Theme::Colors::textPrimary)),
      m_detail(new WrappedLabel(detail, Theme::Fonts::body(), Theme::Colors::textSecondary)),
      m_controls(std::move(controls))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(inset, inset, inset, inset);
    row->setSpacing(spacing);
    auto* texts = new QVBoxLayout();
    m_texts = texts;
    texts->setSpacing(textSpacing);
    texts->setContentsMargins(0, 0, 0, 0);
    // Names and addresses can be long words: they wrap anywhere rather than push the controls out.
    m_detail->setTextInteractionFlags(Qt::NoTextInteraction);
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    // The texts take the room the controls leave and wrap in it; the controls keep their size.
    row->addLayout(texts, 1);
    for (QWidget* control : std::as_const(m_controls))
        row->addWidget(control, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingRow::addNote(QWidget* note)
{
    m_texts->addSpacing(noteSpacing);
    m_texts->addWidget(note);
}

QString SettingRow::title() const
{
    return m_title->text();
}

QString SettingRow::detail() const
{
    return m_detail->text();
}

void SettingRow::setTitle(const QString& title)
{
    if (title != m_title->text())
        m_title->setText(title);
}

void SettingRow::setDetail(const QString& detail)
{
    if (detail != m_detail->text())
        m_detail->setText(detail);
}

}  // namespace corvane
