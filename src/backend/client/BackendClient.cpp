#include "backend/client/BackendClient.h"

namespace corvane {

BackendClient::BackendClient(BackendConfiguration configuration, SecretStore& store, Clock& clock, QUrl emailRedirect,
                             QObject* parent)
    : QObject(parent),
      m_auth(std::make_unique<BackendAuth>(configuration, store, clock, m_network, std::move(emailRedirect))),
      m_tables(std::make_unique<BackendTables>(configuration, *m_auth, m_network)),
      m_storage(std::make_unique<BackendStorage>(configuration, *m_auth, m_network, bucket))
{
}

BackendClient::~BackendClient()
{
    // Replies die with the network manager; the facets that wait on them go first.
    m_storage.reset();
    m_tables.reset();
    m_auth.reset();
}

}  // namespace corvane
