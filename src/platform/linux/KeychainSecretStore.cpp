/*
 * Reads, writes and removes secrets as QtKeychain jobs, wrapped in coroutines. Each operation
 * builds its own job, sets it up through prepare(), starts it and suspends until finished, then
 * turns the job's error into a Result, so no state is shared between calls except the service
 * name.
 */
#include "platform/linux/KeychainSecretStore.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

using namespace Qt::StringLiterals;

namespace corvane {
namespace {

template <typename Job>
void prepare(Job& job, const QString& key)
{
    // The jobs are locals of the coroutines, so they must not delete themselves when finished; the
    // error and data are still read after that.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // a session in a plain file is worse than asking to sign in again
    job.setKey(key);
}

Error failure(const QKeychain::Job& job, const QString& step)
{
    return Error{ErrorCode::Storage, u"secret store %1: %2"_s.arg(step, job.errorString())};
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString service) : m_service(std::move(service)) {}

QCoro::Task<Result<std::optional<QByteArray>>> KeychainSecretStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(m_service);
    prepare(job, key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    // A key that was never stored is a success with an empty optional, which callers can tell
    // apart from a failed read.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::optional<QByteArray>();
    if (job.error() != QKeychain::NoError)
        co_return failure(job, u"read"_s);
    co_return std::optional<QByteArray>(job.binaryData());
}

QCoro::Task<Result<Done>> KeychainSecretStore::write(QString key, QByteArray value)
{
    QKeychain::WritePasswordJob job(m_service);
    prepare(job, key);
    job.setBinaryData(value);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    if (job.error() != QKeychain::NoError)
        co_return failure(job, u"write"_s);
    co_return Done{};
}

QCoro::Task<Result<Done>> KeychainSecretStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(m_service);
    prepare(job, key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
    // Removing a key that is not there counts as done, so a repeated remove succeeds.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        co_return failure(job, u"remove"_s);
    co_return Done{};
}

std::unique_ptr<SecretStore> makeSecretStore(const QString& service)
{
    return std::make_unique<KeychainSecretStore>(service);
}

}  // namespace corvane
