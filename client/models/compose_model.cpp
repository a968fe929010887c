#include "client/models/compose_model.h"

#include <new>

cs_composer *compose_model_create() { return new (std::nothrow) cs_composer; }

void compose_model_destroy(cs_composer *m) { delete m; }
