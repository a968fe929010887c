// The calls a cluster member accepts from the network before any session: enrollment, ping, chat,
// pull, hand-offs, deposits, mail reads and proxied commands. A station in a cluster (its own
// control plane on an in-memory database, a known secret) dispatches each input as one of these
// calls: the first byte picks the call, the rest are its members after "command". Whatever the
// members, the call is answered or refused without reading outside the request.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "common/log.h"
#include "daemon/cluster/cluster.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/core/command_registry.h"
#include "daemon/core/control_plane.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/stationdb/station_manager.h"

namespace {

const char *const kCalls[] = {"cluster_enroll", "cluster_enroll_poll", "cluster_ping", "cluster_chat",
                              "cluster_pull",   "cluster_backhaul",    "cluster_obx",  "cluster_obx_release",
                              "cluster_dep",    "cluster_cms",         "cluster_proxy"};

control_plane *station() {
    log_init(0);
    log_set_stdout_suppressed(true);
    station_manager *sm = station_manager_create(":memory:", 0);
    if (!sm) return nullptr;
    control_plane_config cfg;
    cfg.store = sm;
    cfg.db_path = ":memory:";
    cfg.port = 0;
    control_plane *cp = control_plane_create(&cfg);
    if (!cp || !cp->registry) return nullptr;
    zevrad_daemon *d = cp->daemon;
    d->store = sm;
    d->cluster = cluster_create(d);
    if (!d->cluster) return nullptr;
    // A member of a cluster whose secret the inputs do not know.
    std::snprintf(d->cluster->member_id, sizeof d->cluster->member_id, "%s", "0123456789abcdef");
    std::snprintf(d->cluster->label, sizeof d->cluster->label, "%s", "fuzz");
    std::memset(d->cluster->secret, 0x5a, sizeof d->cluster->secret);
    d->cluster->in_cluster = true;
    return cp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static control_plane *cp = station();
    if (!cp || size == 0) return 0;
    const std::string request = std::string("{\"command\":\"") + kCalls[data[0] % std::size(kCalls)] + "\"," +
                                std::string(reinterpret_cast<const char *>(data + 1), size - 1);
    command_registry_dispatch(cp->registry, request.c_str());
    return 0;
}
