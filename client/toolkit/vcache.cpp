#include "client/toolkit/vcache.h"

void vcache_unconfined() {}
