#include "common/lent_table.h"

#include "common/log.h"

bool lent_table_install(std::atomic<const void *> *slot, const void *table, const char *name) {
    if (!slot) return false;
    if (!table) {
        slot->store(nullptr, std::memory_order_release);
        return true;
    }
    const void *none = nullptr;
    if (slot->compare_exchange_strong(none, table, std::memory_order_acq_rel) || none == table) return true;
    const log_kv kv[] = {log_kv_str("table", name ? name : "?")};
    log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "lent_table_refused", kv, 1);
    return false;
}
