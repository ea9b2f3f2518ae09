#pragma once

#include "platform/BrowserTabs.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace corvane {

inline const QString atspiAccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

// The address of the accessibility bus, which is not the session bus; empty when there is none.
[[nodiscard]] QString accessibilityBusAddress();

// An object reference, (so), as the bus gives it, plain or inside a variant.
[[nodiscard]] std::optional<std::pair<QString, QString>> atspiReference(QVariant value);

// Blocking questions to one program on the accessibility bus, each bounded by callTimeout, all within
// one deadline; stops asking once the program did not answer in time, or once `superseded` says so.
// For threads of their own, never the GUI thread.
class AtspiReader {
public:
    static constexpr int callTimeoutMilliseconds = 500;
    static constexpr int childrenPerElement = 64;

    AtspiReader(QDBusConnection bus, QString service, int deadlineMilliseconds, std::function<bool()> superseded = {});

    [[nodiscard]] bool stopped() const;

    std::optional<QVariant> call(const QString& path, const QString& interface, const QString& method,
                                 const QList<QVariant>& arguments = {}, const QString& service = {});
    std::optional<QVariant> property(const QString& path, const QString& name);
    std::optional<uint> role(const QString& path);
    // The parent within the same program; none at the program's root.
    std::optional<QString> parent(const QString& path);
    // Empty when unreadable or longer than textLimit characters.
    QString name(const QString& path);
    // The first childrenPerElement children within the same program, one question each.
    QList<QString> children(const QString& path);
    // Every child within the same program, in one question.
    QList<QString> allChildren(const QString& path);
    // Every child as (program, path), in one question; the registry's root lists the programs.
    QList<std::pair<QString, QString>> childReferences(const QString& path);
    QString text(const QString& path);
    // A web document's address (its "DocURL", or "URI" or "URL" attribute); empty when it has none.
    QString documentAddress(const QString& path);
    // The process of the program, as the bus knows it.
    std::int32_t pid();

    static constexpr qsizetype textLimit = BrowserAddresses::textLimit;

private:
    QDBusConnection m_bus;
    QString m_service;
    std::function<bool()> m_superseded;
    QDeadlineTimer m_deadline;
    bool m_failed = false;
};

}  // namespace corvane
