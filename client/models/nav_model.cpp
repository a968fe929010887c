#include "client/models/nav_model.h"

#include <new>

cs_nav *nav_model_create() { return new (std::nothrow) cs_nav; }

void nav_model_destroy(cs_nav *m) { delete m; }
