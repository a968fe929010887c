#include "daemon/control/control_cluster.h"

#include <atomic>

#include "daemon/control/control_log.h"

namespace {
std::atomic<const control_cluster_ops *> g_ops{nullptr};
}

bool control_cluster_install(const control_cluster_ops *ops) {
    const control_cluster_ops *none = nullptr;
    if (ops && g_ops.compare_exchange_strong(none, ops)) return true;
    ctl_log_event(CTL_ERROR, CTL_CAT_GENERAL, "control_cluster_install_refused",
                  {ctl_kv::str("reason", ops ? "a cluster table is installed already" : "no table")});
    return false;
}

void control_cluster_uninstall(const control_cluster_ops *ops) {
    const control_cluster_ops *mine = ops;
    g_ops.compare_exchange_strong(mine, nullptr);
}

int control_cluster_classify_member(zevrad_daemon *d, const char *target, char *out_id) {
    const control_cluster_ops *ops = g_ops.load();
    if (ops && ops->classify_member) return ops->classify_member(d, target, out_id);
    if (out_id) out_id[0] = '\0';
    return 0;
}

bool control_cluster_carries_code(const char *command_text) {
    const control_cluster_ops *ops = g_ops.load();
    return ops && ops->carries_code && ops->carries_code(command_text);
}

void control_cluster_proxy_begin(zevrad_daemon *d, const reply_ticket *ticket, const char *member_id,
                                 const char *command, int role) {
    const control_cluster_ops *ops = g_ops.load();
    if (ops && ops->proxy_begin) ops->proxy_begin(d, ticket, member_id, command, role);
}

void control_cluster_setting_journal(zevrad_daemon *d, const char *key, const char *value) {
    const control_cluster_ops *ops = g_ops.load();
    if (ops && ops->setting_journal) ops->setting_journal(d, key, value);
}
