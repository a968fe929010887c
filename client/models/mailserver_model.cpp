#include "client/models/mailserver_model.h"

#include <new>

cs_mailserver *mailserver_model_create() { return new (std::nothrow) cs_mailserver; }

void mailserver_model_destroy(cs_mailserver *m) { delete m; }
