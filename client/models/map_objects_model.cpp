#include "client/models/map_objects_model.h"

#include <new>

cs_map_objects *map_objects_model_create() { return new (std::nothrow) cs_map_objects; }

void map_objects_model_destroy(cs_map_objects *m) { delete m; }
