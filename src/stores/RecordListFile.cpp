#include "stores/RecordListFile.h"

#include "foundation/AtomicFile.h"
#include "foundation/Json.h"
#include "foundation/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

QString freeAsidePath(const QString& path, const QDateTime& now)
{
    const QString base = path + u".unreadable-"_s + now.toUTC().toString(u"yyyyMMdd'T'HHmmss'Z'"_s);
    QString candidate = base;
    for (int counter = 2; QFileInfo::exists(candidate); ++counter)
        candidate = base + u'-' + QString::number(counter);
    return candidate;
}

}  // namespace

RecordListFile::RecordListFile(QString path) : m_path(std::move(path)) {}

QList<QJsonObject> RecordListFile::load()
{
    const Result<QByteArray> contents = readFile(m_path);
    if (!contents) {
        if (contents.error().code != ErrorCode::NotFound) {
            m_damaged = true;
            Log::error(u"store: não deu pra ler %1: %2"_s.arg(m_path, contents.error().detail));
        }
        return {};
    }
    const std::optional<QJsonValue> document = json::decode(contents.value());
    if (!document || !document->isArray()) {
        m_damaged = true;
        Log::error(u"store: %1 não é uma lista JSON"_s.arg(m_path));
        return {};
    }
    const QJsonArray array = document->toArray();
    QList<QJsonObject> objects;
    objects.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index) {
        if (!array.at(index).isObject()) {
            m_damaged = true;
            Log::error(u"store: item %1 de %2 não é um objeto; ignorado"_s.arg(index).arg(m_path));
            continue;
        }
        objects.append(array.at(index).toObject());
    }
    return objects;
}

Result<Done> RecordListFile::save(const QByteArray& contents, const QDateTime& now)
{
    if (m_damaged && QFileInfo::exists(m_path)) {
        const QString aside = freeAsidePath(m_path, now);
        if (!QFile::copy(m_path, aside)) {
            Log::error(u"store: não deu pra guardar %1 como %2; a lista não foi gravada"_s.arg(m_path, aside));
            return Error{ErrorCode::Storage, u"cannot copy %1 aside"_s.arg(m_path)};
        }
        Log::info(u"store: %1 guardado como %2"_s.arg(m_path, aside));
    }
    Result<Done> written = writeFileAtomically(m_path, contents);
    if (written)
        m_damaged = false;
    return written;
}

}  // namespace corvane
