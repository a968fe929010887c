#include "client/models/emergency_model.h"

#include <new>

cs_emergency *emergency_model_create() { return new (std::nothrow) cs_emergency; }

void emergency_model_destroy(cs_emergency *m) { delete m; }
