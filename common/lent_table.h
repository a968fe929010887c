// A table of functions a higher part of the daemon lends a lower one, one per process. Readers on
// any thread load the slot and treat null as "not there". A table is lent in one of two forms:
// - one lender (install): the lender's start installs it and its stop empties it (null); the same
//   one again is a no-op.
// - counted (install_part / uninstall_part), for a lender made once per loop: each part installs
//   the same table and the table stays while any of them remains; it is emptied when the last one
//   takes it back. Taking back a table that is not installed does nothing; null is refused.
// In both forms a different table offered while one is installed is refused (false, logged
// "lent_table_refused" with the table's name and why).
#pragma once

#include <atomic>

bool lent_table_install(std::atomic<const void *> *slot, const void *table, const char *name);
bool lent_table_install_part(std::atomic<const void *> *slot, int *parts, const void *table,
                             const char *name);
void lent_table_uninstall_part(std::atomic<const void *> *slot, int *parts, const void *table);

template <typename T>
struct lent_table {
    std::atomic<const void *> slot{nullptr};
    const char *name;
    int parts = 0;  // the parts holding it in the counted form (under lent_table.cpp's lock)

    bool install(const T *table) { return lent_table_install(&slot, table, name); }
    bool install_part(const T *table) { return lent_table_install_part(&slot, &parts, table, name); }
    void uninstall_part(const T *table) { lent_table_uninstall_part(&slot, &parts, table); }
    const T *get() const { return static_cast<const T *>(slot.load(std::memory_order_acquire)); }
};
