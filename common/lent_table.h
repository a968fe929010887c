// A table of functions a higher part lends a lower one, one per process: the daemon's parts and
// the client's alike. Readers on any thread load the slot and treat null as "not there". A table
// is lent in one of three forms:
// - one lender (install): the lender's start installs it and its stop empties it (null); the same
//   one again is a no-op.
// - counted (install_part / uninstall_part), for a lender made once per loop: each part installs
//   the same table and the table stays while any of them remains; it is emptied when the last one
//   takes it back. Taking back a table that is not installed does nothing; null is refused.
// - copied (lent_copy), for a lender that may build the table where it does not last (a test on
//   its stack): the table is kept as a copy, read on the lender's thread only; the same table
//   again (equal bytes) is a no-op and null empties it.
// In every form a different table offered while one is installed is refused (false, logged
// "lent_table_refused" with the table's name and why).
#pragma once

#include <atomic>
#include <cstddef>
#include <type_traits>

bool lent_table_install(std::atomic<const void *> *slot, const void *table, const char *name);
bool lent_table_install_part(std::atomic<const void *> *slot, int *parts, const void *table,
                             const char *name);
void lent_table_uninstall_part(std::atomic<const void *> *slot, int *parts, const void *table);

bool lent_table_install_copy(void *held, bool *installed, const void *table, size_t size, const char *name);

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

template <typename T>
struct lent_copy {
    static_assert(std::is_trivially_copyable_v<T>, "a copied table is plain slots");
    T table{};  // an empty table (every slot null) while none is installed
    bool installed = false;
    const char *name;

    bool install(const T *t) { return lent_table_install_copy(&table, &installed, t, sizeof(T), name); }
    const T &get() const { return table; }
};
