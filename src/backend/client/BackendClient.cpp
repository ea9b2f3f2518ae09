#include "backend/client/BackendClient.h"

#include <QNetworkReply>
#include <QPointer>

namespace corvane {

BackendClient::BackendClient(BackendConfiguration configuration, SecretStore& store, Clock& clock, QUrl emailRedirect,
                             QObject* parent)
    : QObject(parent),
      m_auth(std::make_unique<BackendAuth>(configuration, store, clock, m_network, std::move(emailRedirect))),
      m_tables(std::make_unique<BackendTables>(configuration, *m_auth, m_network)),
      m_storage(std::make_unique<BackendStorage>(configuration, *m_auth, m_network, bucket))
{
}

void BackendClient::dropRequests()
{
    for (int round = 0; round < 16; ++round) {
        const QList<QNetworkReply*> found = m_network.findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
        if (found.isEmpty())
            return;
        QList<QPointer<QNetworkReply>> replies(found.begin(), found.end());
        for (const QPointer<QNetworkReply>& reply : replies)
            delete reply.data();  // null once another's waiter dropped it
    }
}

BackendClient::~BackendClient()
{
    // A reply dropped here wakes whoever waits on it, and what runs then may call the facets or send
    // the next request: the replies go while the facets are still there.
    dropRequests();
    // Replies die with the network manager; the facets that wait on them go first.
    m_storage.reset();
    m_tables.reset();
    m_auth.reset();
}

}  // namespace corvane
