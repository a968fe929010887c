#include "common/lent_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "common/log.h"
#include "tests/support/test_log.h"

namespace {

struct two_calls {
    int (*a)();
    int (*b)();
};

int one() { return 1; }
int two() { return 2; }

const two_calls FIRST = {.a = one, .b = two};
const two_calls SECOND = {.a = two, .b = one};

TEST(LentTable, AnotherTableIsRefusedUntilTheFirstIsEmptied) {
    lent_table<two_calls> t{.name = "test calls"};
    EXPECT_EQ(t.get(), nullptr);
    test_log_take(LOG_ERROR);

    struct step {
        const two_calls *table;
        bool accepted;
        const two_calls *after;
        bool logged;
    };
    const step steps[] = {
        {&FIRST, true, &FIRST, false},    // the first install
        {&FIRST, true, &FIRST, false},    // the same again: nothing changes
        {&SECOND, false, &FIRST, true},   // another while one is there: refused and logged
        {nullptr, true, nullptr, false},  // the lender's stop empties it
        {&SECOND, true, &SECOND, false},  // then another may come
        {nullptr, true, nullptr, false},
    };
    for (const step &s : steps) {
        EXPECT_EQ(t.install(s.table), s.accepted);
        EXPECT_EQ(t.get(), s.after);
        const std::string line = test_log_take(LOG_ERROR);
        EXPECT_EQ(line.find("lent_table_refused") != std::string::npos, s.logged) << line;
        if (s.logged) {
            EXPECT_NE(line.find("test calls"), std::string::npos) << line;
        }
    }
}

// Copied: the table a lender made where it does not last is kept as a copy, by the same rule.
TEST(LentTable, ACopiedTableIsKeptWholeAndAnotherIsRefused) {
    lent_copy<two_calls> t{.name = "copied calls"};
    EXPECT_EQ(t.get().a, nullptr);
    test_log_take(LOG_ERROR);
    struct step {
        const two_calls *table;
        bool accepted;
        int (*after)();  // the first slot held afterwards
        bool logged;
    };
    two_calls on_stack = FIRST;
    const step steps[] = {
        {&on_stack, true, one, false},  // the first install, from a table that goes away
        {&FIRST, true, one, false},     // an equal table: nothing changes
        {&SECOND, false, one, true},    // another while one is held: refused and logged
        {nullptr, true, nullptr, false},  // taken back: every slot empty
        {&SECOND, true, two, false},      // then another may come
        {nullptr, true, nullptr, false},
    };
    for (const step &s : steps) {
        EXPECT_EQ(t.install(s.table), s.accepted);
        on_stack = two_calls{};  // the lender's copy is gone: the held one stays whole
        EXPECT_EQ(t.get().a, s.after);
        const std::string line = test_log_take(LOG_ERROR);
        EXPECT_EQ(line.find("lent_table_refused") != std::string::npos, s.logged) << line;
        if (s.logged) {
            EXPECT_NE(line.find("copied calls"), std::string::npos) << line;
        }
    }
}

// Counted: each part (one per loop) installs the same table, which stays until the last one leaves.
TEST(LentTable, ACountedTableStaysUntilItsLastPartLeaves) {
    lent_table<two_calls> t{.name = "counted calls"};
    test_log_take(LOG_ERROR);

    enum op { INSTALL, UNINSTALL };
    struct step {
        op what;
        const two_calls *table;
        bool accepted;  // install only
        const two_calls *after;
        const char *logged;  // the refusal's cause, or null
    };
    const step steps[] = {
        {INSTALL, &FIRST, true, &FIRST, nullptr},                         // the first part
        {INSTALL, &FIRST, true, &FIRST, nullptr},                         // a second part
        {INSTALL, &SECOND, false, &FIRST, "another table is installed"},  // while counted
        {INSTALL, nullptr, false, &FIRST, "no table"},
        {UNINSTALL, &SECOND, true, &FIRST, nullptr},  // not the installed one: nothing
        {UNINSTALL, &FIRST, true, &FIRST, nullptr},   // one part leaves: it stays
        {UNINSTALL, &FIRST, true, nullptr, nullptr},  // the last leaves: emptied
        {UNINSTALL, &FIRST, true, nullptr, nullptr},  // one too many is harmless
        {INSTALL, &SECOND, true, &SECOND, nullptr},   // then another may come
        {UNINSTALL, &SECOND, true, nullptr, nullptr},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        const step &s = steps[i];
        SCOPED_TRACE(i);
        if (s.what == INSTALL)
            EXPECT_EQ(t.install_part(s.table), s.accepted);
        else
            t.uninstall_part(s.table);
        EXPECT_EQ(t.get(), s.after);
        const std::string line = test_log_take(LOG_ERROR);
        EXPECT_EQ(line.find("lent_table_refused") != std::string::npos, s.logged != nullptr) << line;
        if (s.logged) {
            EXPECT_NE(line.find("counted calls"), std::string::npos) << line;
            EXPECT_NE(line.find(s.logged), std::string::npos) << line;
        }
    }
}

}  // namespace
