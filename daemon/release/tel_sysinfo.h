// The computer's, the process's and the clock's facts a telemetry snapshot and a development report
// carry, read from Linux (uname, /etc/os-release, sysinfo, /proc; no clock facts). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct tel_sysinfo_system {
    char os_name[16];
    char os_release[96];
    char machine[32];
    char distro[128];  // the distribution's PRETTY_NAME, empty when unknown
    int cpus;
    int64_t mem_total_kb;
    int64_t mem_avail_kb;
    double load1;  // -1.0 when unknown
    bool in_appimage;
};

struct tel_sysinfo_process {
    int64_t pid;
    int64_t rss_kb;
    int64_t vm_peak_kb;
    double cpu_user_s;
    double cpu_sys_s;
    int64_t threads;
    int64_t open_fds;  // -1 when unknown
};

struct tel_sysinfo_clock {
    bool known;   // the kernel answered
    bool synced;  // the kernel's clock discipline says synchronised
    int64_t est_error_us;
    int64_t max_error_us;
};

void telemetry_sysinfo_system(tel_sysinfo_system *out);
void telemetry_sysinfo_process(tel_sysinfo_process *out);
void telemetry_sysinfo_clock(tel_sysinfo_clock *out);

// The PRETTY_NAME of an os-release text into out (empty when absent); pure, for tests.
void tel_os_release_pretty(const char *text, char *out, size_t size);
