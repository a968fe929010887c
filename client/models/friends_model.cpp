#include "client/models/friends_model.h"

#include <new>

cs_friends *friends_model_create() { return new (std::nothrow) cs_friends; }

void friends_model_destroy(cs_friends *m) { delete m; }
