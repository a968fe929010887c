/*
 * Guards each lent table so that one table at a time is installed, through a slot that threads may
 * share or a byte copy. Slot writes release and slot loads acquire, so a reader that sees the
 * pointer also sees the table's contents as they stood when it was installed. A refusal goes to
 * the log and leaves the installed table as it was.
 */
#include "common/lent_table.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "common/log.h"

namespace {

// The counted installs of every table: rare, so one lock serves them all.
std::mutex g_parts_lock;

void refused(const char *name, const char *why) {
    const log_kv kv[] = {log_kv_str("table", name ? name : "?"), log_kv_str("why", why)};
    log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "lent_table_refused", kv, std::size(kv));
}

}  // namespace

bool lent_table_install(std::atomic<const void *> *slot, const void *table, const char *name) {
    if (!slot) return false;
    if (!table) {
        slot->store(nullptr, std::memory_order_release);
        return true;
    }
    const void *none = nullptr;
    // A failed exchange loads the slot's present pointer into none, so the second test accepts the
    // same table again and lets a different one fall through to the refusal.
    if (slot->compare_exchange_strong(none, table, std::memory_order_acq_rel) || none == table) return true;
    refused(name, "another table is installed");
    return false;
}

bool lent_table_install_part(std::atomic<const void *> *slot, int *parts, const void *table,
                             const char *name) {
    if (!slot || !parts) return false;
    const std::lock_guard<std::mutex> hold(g_parts_lock);
    const void *on = slot->load(std::memory_order_acquire);
    if (!table || (on && on != table)) {
        refused(name, table ? "another table is installed" : "no table");
        return false;
    }
    slot->store(table, std::memory_order_release);
    ++*parts;
    return true;
}

void lent_table_uninstall_part(std::atomic<const void *> *slot, int *parts, const void *table) {
    if (!slot || !parts || !table) return;
    const std::lock_guard<std::mutex> hold(g_parts_lock);
    if (slot->load(std::memory_order_acquire) != table || *parts == 0) return;
    // After two install_part calls the count is 2: the first uninstall leaves 1 and the table in
    // place, the second reaches 0 and empties the slot.
    if (--*parts == 0) slot->store(nullptr, std::memory_order_release);
}

bool lent_table_install_copy(void *held, bool *installed, const void *table, size_t size, const char *name) {
    if (!held || !installed) return false;
    if (!table) {
        std::memset(held, 0, size);
        *installed = false;
        return true;
    }
    if (*installed && std::memcmp(held, table, size) != 0) {
        refused(name, "another table is installed");
        return false;
    }
    std::memcpy(held, table, size);
    *installed = true;
    return true;
}
