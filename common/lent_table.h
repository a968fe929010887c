// A table of functions a higher part of the daemon lends a lower one, one per process: the
// lender's start installs it and its stop empties it (null). While one is installed another is
// refused (false, logged "lent_table_refused" with the slot's name); the same one again is a
// no-op. Readers on any thread load the slot and treat null as "not there".
#pragma once

#include <atomic>

bool lent_table_install(std::atomic<const void *> *slot, const void *table, const char *name);

template <typename T>
struct lent_table {
    std::atomic<const void *> slot{nullptr};
    const char *name;

    bool install(const T *table) { return lent_table_install(&slot, table, name); }
    const T *get() const { return static_cast<const T *>(slot.load(std::memory_order_acquire)); }
};
