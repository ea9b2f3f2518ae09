/*
 * Keeps the personal dictionary in memory, in a JSON file and in the vocabulary that corrects
 * dictations. Local edits build a changed copy of the list, pass it to setEntries(), save it and
 * then report the identifiers to the sync engine. Changes arriving from sync take the same path
 * without the report, so they aren't sent back as local edits. load() fills the list directly and
 * emits no signal.
 */
#include "speech/DictionaryStore.h"

#include "backend/SyncEngine.h"
#include "foundation/AtomicFile.h"
#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "speech/Vocabulary.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QString trimmed(const QString& text)
{
    return text.trimmed();
}

// A misheard form that is empty after trimming makes the entry a plain word.
std::optional<QString> trimmedForm(const std::optional<QString>& from)
{
    if (!from)
        return std::nullopt;
    QString form = trimmed(*from);
    if (form.isEmpty())
        return std::nullopt;
    return form;
}

// Encoding through the JSON writer adds the quotes and escapes, so the text can be placed straight
// into the hand-built file.
QByteArray jsonString(const QString& text)
{
    return json::encode(QJsonValue(text), json::Format::Compact);
}

}  // namespace

DictionaryStore::DictionaryStore(QString filePath, SyncEngine& sync, Clock& clock, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)), m_file(m_filePath, u"dictionary"_s), m_sync(sync), m_clock(clock)
{
    load();
}

void DictionaryStore::load()
{
    // Creates the folder on first use, so that a later save has somewhere to write.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QList<Entry> loaded;
    if (const Result<QByteArray> bytes = m_file.load(); bytes.ok()) {
        const std::optional<QJsonValue> document = json::decode(bytes.value());
        // One entry that does not decode makes the whole file unreadable, as a decoder of the array would;
        // the first save keeps it aside.
        if (document && document->isArray()) {
            // Entries collect in a local list, and a bad one discards them all: with two good
            // entries before a broken third, the dictionary starts empty.
            bool complete = true;
            for (const QJsonValue& value : document->toArray()) {
                std::optional<Entry> entry = value.isObject() ? Entry::fromJson(value.toObject()) : std::nullopt;
                if (!entry) {
                    complete = false;
                    break;
                }
                loaded << std::move(*entry);
            }
            if (!complete) {
                loaded.clear();
                m_file.markDamaged(u"an entry is not a dictionary word"_s);
            }
        } else {
            m_file.markDamaged(u"not a JSON array"_s);
        }
    }
    m_entries = std::move(loaded);
    // Published even when empty, so corrections match the list from the start.
    Vocabulary::publish(m_entries);
}

// Writes the array by hand to fix the layout and the key order id, date, from, word; a QJsonObject
// would sort its keys.
QByteArray DictionaryStore::encodeFile(const QList<Entry>& entries)
{
    if (entries.isEmpty())
        return "[\n\n]";
    QByteArray out = "[\n";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries.at(i);
        out += "  {\n";
        out += "    \"id\" : " + jsonString(entry.id) + ",\n";
        out += "    \"date\" : " + jsonString(json::formatDate(entry.date)) + ",\n";
        if (entry.from)
            out += "    \"from\" : " + jsonString(*entry.from) + ",\n";
        out += "    \"word\" : " + jsonString(entry.word) + "\n";
        // The last entry gets no comma, as JSON allows none before the closing bracket.
        out += i + 1 < entries.size() ? "  },\n" : "  }\n";
    }
    out += "]";
    return out;
}

void DictionaryStore::setEntries(QList<Entry> entries)
{
    // An unchanged list emits no signal, though callers still go on to save.
    if (entries == m_entries)
        return;
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void DictionaryStore::save()
{
    // Corrections are updated before the write, so they don't depend on the disk.
    Vocabulary::publish(m_entries);
    // A failed write keeps the change in memory and in the corrections; the next save writes it.
    (void)m_file.save(encodeFile(m_entries), m_clock.now());
}

bool DictionaryStore::add(const QString& word, const std::optional<QString>& from)
{
    const QString w = trimmed(word);
    const std::optional<QString> f = trimmedForm(from);
    if (w.isEmpty())
        return false;
    // Replacing "qt" with "Qt" is refused, since the two differ only in case.
    if (f && f->compare(w, Qt::CaseInsensitive) == 0)
        return false;
    // Two missing forms are equal, a missing and a present one are not, and two present ones
    // compare without case. With "cute" to "Qt" stored, "Cute" to "Qt" is a duplicate, but the
    // plain word "Qt" is not.
    const auto sameForm = [&f](const std::optional<QString>& other) {
        if (!f || !other)
            return !f && !other;
        return f->toLower() == other->toLower();
    };
    for (const Entry& entry : std::as_const(m_entries)) {
        if (entry.word == w && sameForm(entry.from))
            return false;
    }
    QDateTime date = m_clock.now().toUTC();
    // Dropping the milliseconds here keeps the entry equal to its copy read back from the file or
    // from sync.
    date.setTime(QTime(date.time().hour(), date.time().minute(), date.time().second()));  // the file keeps whole seconds
    Entry entry{json::newIdentifier(), date, f, w};
    QList<Entry> entries = m_entries;
    // New entries go to the front, in line with the newest-first order that applyRemote() sorts
    // by.
    entries.prepend(entry);
    setEntries(std::move(entries));
    save();
    m_sync.changed(SyncKind::Dictionary, entry.id);
    return true;
}

void DictionaryStore::update(const QString& id, const QString& word, const std::optional<QString>& from)
{
    const auto found = std::find_if(m_entries.cbegin(), m_entries.cend(), [&id](const Entry& e) { return e.id == id; });
    if (found == m_entries.cend())
        return;
    const QString w = trimmed(word);
    if (w.isEmpty())
        return;
    QList<Entry> entries = m_entries;
    // The position comes from m_entries, but the edit lands in the copy; changing the list in
    // place would leave setEntries() no difference to detect.
    Entry& entry = entries[found - m_entries.cbegin()];
    entry.word = w;
    // A form that is missing or blank turns a correction back into a plain word; the identifier
    // and date stay as they were.
    entry.from = trimmedForm(from);
    setEntries(std::move(entries));
    save();
    m_sync.changed(SyncKind::Dictionary, id);
}

void DictionaryStore::remove(const QSet<QString>& ids)
{
    QList<Entry> entries = m_entries;
    entries.removeIf([&ids](const Entry& e) { return ids.contains(e.id); });
    setEntries(std::move(entries));
    save();
    QStringList reported(ids.cbegin(), ids.cend());
    for (QString& id : reported)
        id = id.toUpper();
    // A QSet has no fixed order, so sorting makes the report the same for the same identifiers.
    reported.sort();
    m_sync.changed(SyncKind::Dictionary, reported);
}

QStringList DictionaryStore::syncIDs() const
{
    QStringList ids;
    for (const Entry& entry : m_entries)
        ids << entry.id;
    return ids;
}

SyncLocal DictionaryStore::syncLocal(const QString& id)
{
    for (const Entry& entry : std::as_const(m_entries)) {
        // Sync sends the compact record from toJson(), not the layout of the file.
        if (entry.id == id)
            return SyncLocal::record(json::encode(entry.toJson(), json::Format::Compact));
    }
    return SyncLocal::missing();
}

void DictionaryStore::applyRemote(const QString& id, const std::optional<QByteArray>& data)
{
    // No data means the entry was deleted elsewhere; if it isn't here either, nothing is written
    // or signalled.
    if (!data) {
        QList<Entry> entries = m_entries;
        if (entries.removeIf([&id](const Entry& e) { return e.id == id; }) == 0)
            return;
        setEntries(std::move(entries));
        save();
        return;
    }
    const std::optional<QJsonValue> document = json::decode(*data);
    if (!document || !document->isObject())
        return;
    const std::optional<Entry> remote = Entry::fromJson(document->toObject());
    // An unreadable record is ignored, and the local entry stays.
    if (!remote)
        return;
    QList<Entry> entries = m_entries;
    // The match uses the identifier inside the record, which fromJson() has normalised, rather
    // than the id argument.
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == remote->id; });
    if (same != entries.end()) {
        // Receiving an identical record again causes no write and no signal. A differing one
        // replaces the entry at its current position.
        if (*same == *remote)
            return;
        *same = *remote;
    } else {
        entries.append(*remote);
        // Newest first; the stable sort places a new entry after existing ones with the same
        // second, because it was appended last.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.date > b.date; });
    }
    setEntries(std::move(entries));
    save();
}

}  // namespace corvane
