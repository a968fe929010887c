// The Linux system, process and clock facts of a telemetry snapshot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "daemon/release/tel_sysinfo.h"

namespace {

// The values differ between computers, so they are checked against bounds and against each other.
// Available memory cannot exceed the total, and the peak of virtual memory cannot be below the
// part now resident.
TEST(TelSysinfo, ReadsThisComputer) {
    tel_sysinfo_system s;
    telemetry_sysinfo_system(&s);
    EXPECT_STREQ(s.os_name, "Linux");
    EXPECT_NE(s.os_release[0], '\0');
    EXPECT_NE(s.machine[0], '\0');
    EXPECT_GT(s.cpus, 0);
    EXPECT_GT(s.mem_total_kb, 0);
    EXPECT_GT(s.mem_avail_kb, 0);
    EXPECT_LE(s.mem_avail_kb, s.mem_total_kb);
    EXPECT_GE(s.load1, 0.0);

    tel_sysinfo_process p;
    telemetry_sysinfo_process(&p);
    EXPECT_EQ(p.pid, getpid());
    EXPECT_GT(p.rss_kb, 0);
    EXPECT_GE(p.vm_peak_kb, p.rss_kb);
    EXPECT_GE(p.threads, 1);
    EXPECT_GE(p.open_fds, 3);  // at least the standard streams

    tel_sysinfo_clock c;
    telemetry_sysinfo_clock(&c);
    EXPECT_FALSE(c.known);  // no synchronisation facts are reported
    EXPECT_EQ(c.max_error_us, 0);
}

TEST(TelSysinfo, OsReleaseTable) {
    struct Case {
        const char *text;
        const char *want;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Alpine Linux v3.19'\n", "Alpine Linux v3.19"},
        {"PRETTY_NAME=Plain\r\n", "Plain"},
        {"NAME=x\nID=y", ""},
        {"", ""},
    };
    // Double quotes, single quotes and no quotes are all accepted, and a carriage return at the
    // line end is dropped. A plain NAME line must not be taken for PRETTY_NAME.
    for (const Case &c : cases) {
        char out[64];
        // The buffer is not initialised, so the empty results prove that a text without the name
        // still writes a terminated string.
        tel_os_release_pretty(c.text, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.text;
    }
}

}  // namespace
