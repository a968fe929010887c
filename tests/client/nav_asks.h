// The navigation tags the client's parts asked for (nav_ask), as a test reads them: taken from the
// nav model's record in the order asked, so the next look sees only newer ones.
#pragma once

#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/nav_model.h"

inline std::vector<std::string> nav_asked(client_state *cs) {
    if (!cs || !cs->nav) return {};
    char asks[NAV_ASKS][NAV_TAG];
    const int n = nav_take_asks(cs->nav, asks, NAV_ASKS);
    return std::vector<std::string>(asks, asks + n);
}

// The last of them ("" when none).
inline std::string last_nav_ask(client_state *cs) {
    const std::vector<std::string> asks = nav_asked(cs);
    return asks.empty() ? "" : asks.back();
}
