#pragma once

// What the requests page's tests share: the page over the fake account (RequestsFixture), and the sheet
// its window shows.
#include "RequestsFixture.h"

namespace corvane::test {

class RequestsPageTest : public RequestsFixture {
protected:
    // The sheet the window's modal shows, if it is one of these.
    template <typename Sheet>
    Sheet* shown()
    {
        return window.shown<Sheet>();
    }
};

}  // namespace corvane::test
