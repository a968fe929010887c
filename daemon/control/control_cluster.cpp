/*
 * Forwards the control interface's cluster questions to a table of functions installed at run
 * time, with a fixed answer when the table or the function is absent.
 */
#include "daemon/control/control_cluster.h"

#include "common/lent_table.h"

namespace {
constinit lent_table<control_cluster_ops> g_ops{.name = "control_cluster_ops"};
}

bool control_cluster_install(const control_cluster_ops *ops) { return ops && g_ops.install(ops); }

void control_cluster_uninstall(const control_cluster_ops *ops) {
    // The comparison keeps one owner from removing a table that another installed.
    if (ops && g_ops.get() == ops) g_ops.install(nullptr);
}

int control_cluster_classify_member(zevrad_daemon *d, const char *target, char *out_id) {
    // Read once, so the null test and the call use the same table.
    const control_cluster_ops *ops = g_ops.get();
    if (ops && ops->classify_member) return ops->classify_member(d, target, out_id);
    // Leaves the caller an empty id; the 0 makes member_proxy answer "not_in_cluster".
    if (out_id) out_id[0] = '\0';
    return 0;
}

bool control_cluster_carries_code(const char *command_text) {
    const control_cluster_ops *ops = g_ops.get();
    return ops && ops->carries_code && ops->carries_code(command_text);
}

void control_cluster_proxy_begin(zevrad_daemon *d, const reply_ticket *ticket, const char *member_id,
                                 const char *command, int role) {
    const control_cluster_ops *ops = g_ops.get();
    if (ops && ops->proxy_begin) ops->proxy_begin(d, ticket, member_id, command, role);
}

void control_cluster_setting_journal(zevrad_daemon *d, const char *key, const char *value) {
    const control_cluster_ops *ops = g_ops.get();
    if (ops && ops->setting_journal) ops->setting_journal(d, key, value);
}
