#include "client/core/client_seams.h"

static client_seams g_seams{};

void client_seams_install(const client_seams *seams) { g_seams = seams ? *seams : client_seams{}; }

const client_seams &client_seams_get() { return g_seams; }
