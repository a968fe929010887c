// An ADIF file comes from another logging program: whatever its tags and lengths say, the reader
// stays inside the file and every contact it hands over keeps to the logbook's field sizes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/models/logbook_model.h"

namespace {

void check(const cs_qso &q, void *user) {
    ++*static_cast<int *>(user);
    if (!q.callsign[0] || std::strlen(q.callsign) > 15 || std::strlen(q.grid) > 7 ||
        std::strlen(q.mode) > 7 || std::strlen(q.rst_sent) > 7 || std::strlen(q.rst_rcvd) > 7 ||
        std::strlen(q.comment) > 119)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The bytes as a file that lives in memory only, read through its /proc name.
    const int fd = memfd_create("adif", 0);
    if (fd < 0) return 0;
    if (size && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int seen = 0;
    const int n = logbook_parse_adif(path, check, &seen);
    close(fd);
    if (n != seen) abort();
    return 0;
}
