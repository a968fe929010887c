// The alert of the tests' distress call from N0AAA: trauma on a mountain, GPS at 45.0, -122.5
// (~50 m), one person, pinned; it packs to BF FF F9 47 1C 92 64 AC 00.
#pragma once

#include "daemon/frames/emergency_frame.h"

inline emergency_alert n0aaa_alert() {
    emergency_alert a{};
    a.position_source = 1;
    a.lat = 45.0;
    a.lon = -122.5;
    a.position_uncertainty = 2;
    a.environment = 3;
    a.nature = 2;
    a.severity = 1;
    a.pob_class = 2;
    a.mobility = 3;
    return a;
}
