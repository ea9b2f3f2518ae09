#pragma once

#include "auth/Gateway.h"
#include "storage/ObjectStore.h"

#include <httplib.h>

#include <QJsonObject>

namespace corvane::localbackend {

class Router;
struct Services;

// The storage API for the one bucket, "items": upload (POST creates, x-upsert or PUT overwrites),
// authenticated download, and removal of many paths at once. An object's first path segment is a
// workspace; callers reach only objects in their own workspaces.
class StorageRoutes {
public:
    explicit StorageRoutes(Services& services) : m_services(services) {}

    void install(Router& router);

private:
    void upload(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
    void download(const httplib::Request& request, httplib::Response& response);
    void removeMany(const httplib::Request& request, httplib::Response& response,
                    const httplib::ContentReader& reader);

    [[nodiscard]] Caller callerOf(const httplib::Request& request) const;
    [[nodiscard]] bool mayReach(const Caller& caller, const QString& name) const;  // takes the lock
    [[nodiscard]] QJsonObject fileObject(const StoredObject& object) const;

    Services& m_services;
};

}  // namespace corvane::localbackend
