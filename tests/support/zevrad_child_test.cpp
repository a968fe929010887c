// The ports tests draw for their stations: never one another test program holds, never one drawn
// twice.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <vector>

#include "tests/support/zevrad_child.h"

TEST(TestFreePort, NoPortIsDrawnTwiceNorByAnotherProgramWhileItsHolderRuns) {
    std::set<uint16_t> mine;
    for (int i = 0; i < 100; i++) {
        const uint16_t p = i % 2 ? test_free_udp_port() : test_free_tcp_port();
        ASSERT_NE(p, 0);
        EXPECT_TRUE(mine.insert(p).second) << p << " drawn twice";
    }
    // Another program drawing meanwhile gets none of them (by chance alone, 3,000 draws would
    // meet about 13 of them).
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        for (int i = 0; i < 3000; i++) {
            const uint16_t p = test_free_udp_port();
            (void)!write(out[1], &p, sizeof p);
        }
        _exit(0);
    }
    close(out[1]);
    std::vector<uint16_t> theirs;
    uint16_t p;
    while (read(out[0], &p, sizeof p) == sizeof p) theirs.push_back(p);
    close(out[0]);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(theirs.size(), 3000u);
    for (uint16_t q : theirs) EXPECT_EQ(mine.count(q), 0u) << q << " was this program's";
}
