#pragma once

// The fixture of the outbox tests: the upserts the fake backend saw and the outbox as saved.

#include "SyncFixture.h"

#include <QStringList>

namespace corvane::test {

class SyncOutbox : public SyncFixture {
protected:
    [[nodiscard]] QStringList upserts() const { return remote.callsStartingWith(u"upsert "_s); }
    [[nodiscard]] QStringList savedOutbox() const
    {
        const auto saved = SyncState::fromJson(readFile(statePath()).value());
        return saved ? saved->outbox : QStringList{u"<no state file>"_s};
    }
};

}  // namespace corvane::test
