// The roster-copy reader and merge on arbitrary bytes from the air: a copy that reads is merged
// into a roster already holding rows, the roster never grows past 127 rows or takes an
// unnumbered, reserved or own row, and the merged roster writes a copy that reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/frames/net_frame.h"
#include "daemon/nets/net_roster_copy.h"
#include "daemon/nets/net_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    net_roster_copy c{};
    if (!net_roster_copy_read(data, size, &c)) return 0;
    if (size < NET_ROSTER_COPY_HEAD + NET_ROSTER_COPY_ROW * size_t(c.n) || c.n > NET_ROSTER_MAX) std::abort();
    auto ns = std::make_unique<net_state>();
    net_state_init(ns.get());
    ns->net_packed = c.net_packed;
    ns->last_edition = size % 2 ? c.edition : uint8_t((c.edition + 1) & 15);
    net_roster_put(ns.get(), "W1AW", 3, 0);
    net_roster_put(ns.get(), "K7NC", 1, 0);
    const net_roster_merge m = net_roster_copy_merge(ns.get(), &c, "W1AW");
    if (m.added + m.changed > m.rows || ns->roster_count > NET_ROSTER_MAX) std::abort();
    if (net_roster_find(ns.get(), "W1AW")->number != 3) std::abort();
    for (int i = 0; i < ns->roster_count; i++)
        if (ns->roster[i].number == 0 || ns->roster[i].callsign[0] == '0') std::abort();
    uint8_t out[NET_ROSTER_COPY_MAX];
    const size_t len = net_roster_copy_build(ns.get(), out, sizeof out);
    net_roster_copy again{};
    if (!len || !net_roster_copy_read(out, len, &again) ||
        again.net_packed != (c.net_packed & 0xFFFFFFFFFFFFull))
        std::abort();
    return 0;
}
