#pragma once

#include <QString>

namespace corvane::localbackend {

class CommitClock;
class Database;
class DataFolder;
class Gateway;
class Jwt;
class ObjectStore;
class Outbox;
class RecordingQueue;
struct Options;
class SpeechService;

// What every group of routes shares. Owned by main(); lives as long as the server.
struct Services {
    const Options& options;
    const DataFolder& folder;
    Database& database;
    const Jwt& jwt;
    const Gateway& gateway;
    CommitClock& commitClock;
    ObjectStore& objects;
    Outbox& outbox;
    SpeechService& speech;
    QString baseUrl;  // http://127.0.0.1:<port>, no trailing slash
    QString siteUrl;  // the public site, no trailing slash
    RecordingQueue& recordings;  // what request pages received, measured and rewritten away from the requests
};

}  // namespace corvane::localbackend
