#include "daemon/release/tel_sysinfo.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text.h"

namespace {

// A "Name:   value kB" line's number from a /proc file; -1 when absent.
int64_t proc_field(const char *path, const char *field) {
    FILE *f = fopen(path, "r");
    if (!f) return -1;
    char line[256];
    int64_t v = -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0 && line[n] == ':') {
            v = strtoll(line + n + 1, nullptr, 10);
            break;
        }
    fclose(f);
    return v;
}

int64_t count_open_fds() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    int64_t n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;  // the listing's own descriptor
}

}  // namespace

void tel_os_release_pretty(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    for (const char *line = text; line && *line;) {
        const char *end = strchr(line, '\n');
        const size_t len = end ? static_cast<size_t>(end - line) : strlen(line);
        if (len > 12 && strncmp(line, "PRETTY_NAME=", 12) == 0) {
            std::string v(line + 12, len - 12);
            while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            text_copy(out, size, v.c_str());
        }
        line = end ? end + 1 : nullptr;
    }
}

void telemetry_sysinfo_system(tel_sysinfo_system *out) {
    *out = tel_sysinfo_system{};
    text_copy(out->os_name, sizeof out->os_name, "Linux");
    struct utsname u {};
    if (uname(&u) == 0) {
        text_copy(out->os_release, sizeof out->os_release, u.release);
        text_copy(out->machine, sizeof out->machine, u.machine);
    }
    if (FILE *f = fopen("/etc/os-release", "r")) {
        char text[4096];
        const size_t n = fread(text, 1, sizeof text - 1, f);
        text[n] = '\0';
        fclose(f);
        tel_os_release_pretty(text, out->distro, sizeof out->distro);
    }
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    out->cpus = cpus > 0 ? static_cast<int>(cpus) : 0;
    struct sysinfo si {};
    if (sysinfo(&si) == 0) {
        out->mem_total_kb = static_cast<int64_t>((static_cast<uint64_t>(si.totalram) * si.mem_unit) >> 10);
        out->mem_avail_kb =
            static_cast<int64_t>((static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit) >> 10);
    }
    const int64_t avail = proc_field("/proc/meminfo", "MemAvailable");
    if (avail >= 0) out->mem_avail_kb = avail;
    double load[1] = {-1.0};
    out->load1 = getloadavg(load, 1) == 1 ? load[0] : -1.0;
    const char *appimage = getenv("APPIMAGE");
    out->in_appimage = appimage && appimage[0];
}

void telemetry_sysinfo_process(tel_sysinfo_process *out) {
    *out = tel_sysinfo_process{};
    out->pid = getpid();
    struct rusage ru {};
    if (getrusage(RUSAGE_SELF, &ru) == 0) {
        out->cpu_user_s =
            static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) * 1e-6;
        out->cpu_sys_s =
            static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) * 1e-6;
    }
    const int64_t rss = proc_field("/proc/self/status", "VmRSS");
    const int64_t peak = proc_field("/proc/self/status", "VmPeak");
    const int64_t threads = proc_field("/proc/self/status", "Threads");
    out->rss_kb = rss > 0 ? rss : 0;
    out->vm_peak_kb = peak > 0 ? peak : 0;
    out->threads = threads > 0 ? threads : 0;
    out->open_fds = count_open_fds();
}

// The platform reports no clock synchronisation facts here: they stay unknown.
void telemetry_sysinfo_clock(tel_sysinfo_clock *out) { *out = tel_sysinfo_clock{}; }
