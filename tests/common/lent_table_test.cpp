#include "common/lent_table.h"

#include <gtest/gtest.h>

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

}  // namespace
