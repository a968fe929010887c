#include "daemon/core/cmd_emergency.h"

#include <iterator>

#include "common/log.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/loop/rule_miss.h"

void cmd_emergency_decision_log(zevrad_daemon *d, const emr_facts *facts, uint8_t row, const char *command) {
    const emr_row *r = emr_row_info(row);
    char packed[17] = "";
    emr_facts_pack(facts, packed, sizeof packed);
    const log_kv kv[] = {log_kv_str("row", r ? r->name : ""), log_kv_str("command", command),
                         log_kv_str("outcome", r && !r->admit ? "refused" : "admitted"),
                         log_kv_str("reason", r ? r->reason : "?"), log_kv_str("facts", packed)};
    log_write_kv(LOG_INFO, LOG_CAT_CMD, "emergency_decision", kv, std::size(kv));
    if (!r) el_rule_no_row_counted(d ? d->store : nullptr, "emr", "-", command, "admit", packed, 0);
}
