/*
 * Builds the form that edits a record's name and description, and the presenter that opens it in a
 * modal. The presenter keeps a copy of the chosen record, which its builder reads when a sheet is
 * made. On save, each field is compared with the text it held right after filling, and only the
 * differences travel back through the library's edit.
 */
#include "pages/EditMediaSheet.h"

#include "foundation/ShownText.h"
#include "library/MediaLibrary.h"
#include "ui/BasicViews.h"
#include "ui/CorvaneField.h"
#include "ui/EditorBox.h"
#include "ui/ModalActions.h"
#include "ui/Theme.h"

#include <QFileInfo>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace corvane {

EditMediaSheet::EditMediaSheet(const MediaRecord& record, Save save, DismissModal dismiss, QWidget* parent)
    : QWidget(parent), m_save(std::move(save)), m_dismiss(std::move(dismiss))
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    stack->addWidget(new ModalTitle(tr("Edit")), 0, Qt::AlignLeft);

    m_name = new CorvaneField(nullptr, true);
    m_name->setPlaceholderText(ShownText::line(QFileInfo(record.path).completeBaseName()));
    m_name->setText(record.title && !record.title->isEmpty() ? *record.title
                                                              : QFileInfo(record.path).completeBaseName());
    // For an untitled record this holds the file's base name, so saving an untouched form does not
    // store that name as a title.
    m_filledName = m_name->text();
    stack->addWidget(labelledField(tr("Name"), m_name));

    m_description = new QPlainTextEdit();
    // The editor's lines end in "\n" alone: a "\r" would stand for a line break of its own.
    QString description = record.description.value_or(QString());
    // The pair goes first: "a\r\nb" becomes "a\nb", while replacing the lone "\r" first would give
    // "a\n\nb".
    description.replace(u"\r\n"_s, u"\n"_s).replace(u'\r', u'\n');
    m_description->setPlainText(description);
    m_filledDescription = m_description->toPlainText();
    stack->addWidget(labelledField(tr("Description"), new EditorBox(m_description, descriptionHeight)));

    auto* note = new ThemedLabel(tr("Anyone with the link sees the name and the description."),
                                 Theme::Fonts::caption(), Theme::Colors::textTertiary);
    note->setWordWrap(true);
    stack->addWidget(note);

    m_actions = new ModalActions(tr("Save"), false, [this] { m_dismiss(); }, [this] { this->save(); });
    stack->addWidget(m_actions);
}

void EditMediaSheet::save()
{
    MediaEdit change;
    if (const QString name = m_name->text(); name != m_filledName)
        change.title = name;
    // An emptied field differs from its filled text, so it is handed on as an empty string, not
    // left unset.
    if (const QString description = m_description->toPlainText(); description != m_filledDescription)
        change.description = description;
    if (m_save && (change.title || change.description))
        m_save(change);
    m_dismiss();
}

EditMediaPresenter::EditMediaPresenter(QWidget* view, MediaLibrary& store) : QObject(view), m_store(store)
{
    m_presenter = new ModalPresenter(view, EditMediaSheet::width, [this](const DismissModal& dismiss) -> QWidget* {
        if (!m_record)
            return new QWidget();
        // The library may be gone by the time Save is clicked. The id is copied too, since a later
        // present() replaces m_record.
        QPointer<MediaLibrary> store(&m_store);
        return new EditMediaSheet(
            *m_record,
            [store, id = m_record->id](const MediaEdit& change) {
                if (store)
                    store->edit(id, change);
            },
            dismiss);
    });
}

void EditMediaPresenter::present(const QString& id)
{
    // Set before the modal is shown, because the builder reads it.
    m_record = m_store.record(id);
    if (!m_record)
        return;
    m_presenter->setPresented(false);  // another record's sheet gives way
    m_presenter->setPresented(true);
}

bool EditMediaPresenter::isPresented() const
{
    return m_presenter->isPresented();
}

}  // namespace corvane
