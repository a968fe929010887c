#include "client/models/beacons_model.h"

#include <new>

cs_beacons *beacons_model_create() { return new (std::nothrow) cs_beacons; }

void beacons_model_destroy(cs_beacons *m) { delete m; }
