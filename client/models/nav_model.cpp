#include "client/models/nav_model.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/text.h"

cs_nav *nav_model_create() { return new (std::nothrow) cs_nav; }

void nav_model_destroy(cs_nav *m) { delete m; }

void nav_ask(cs_nav *m, const char *tag) {
    if (!m || !tag || !tag[0]) return;
    const int at = std::min(m->ask_count, NAV_ASKS - 1);
    text_copy(m->asks[at], sizeof m->asks[at], tag);
    m->ask_count = at + 1;
}

int nav_take_asks(cs_nav *m, char (*out)[NAV_TAG], int max) {
    if (!m) return 0;
    const int n = std::min(m->ask_count, max);
    for (int i = 0; i < n; i++) std::memcpy(out[i], m->asks[i], NAV_TAG);
    m->ask_count = 0;
    return n;
}
