#include "client/models/meshcore_model.h"

#include <new>

cs_meshcore *meshcore_model_create() { return new (std::nothrow) cs_meshcore; }

void meshcore_model_destroy(cs_meshcore *m) { delete m; }
