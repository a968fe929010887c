#include "client/models/release_model.h"

#include <new>

cs_release *release_model_create() { return new (std::nothrow) cs_release; }

void release_model_destroy(cs_release *m) { delete m; }
