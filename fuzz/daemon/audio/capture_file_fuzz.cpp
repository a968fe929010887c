// Capture files as they come from disk or an upload: the full reader must accept only contents
// whose length matches the header's counts and never read or write past its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "daemon/audio/capture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ac_decoded d{};
    if (ac_decode(data, size, &d)) {
        if (!d.header || d.rx_count < 0 || d.tx_count < 0 || !d.rx || !d.tx) std::abort();
        volatile int16_t sink = 0;
        for (int64_t i = 0; i < d.rx_count; i++) sink = static_cast<int16_t>(sink + d.rx[i]);
        for (int64_t i = 0; i < d.tx_count; i++) sink = static_cast<int16_t>(sink + d.tx[i]);
        (void)std::strlen(d.header);
    } else if (d.header || d.rx || d.tx || d.rx_count || d.tx_count) {
        std::abort();  // a refused capture leaves the record zeroed
    }
    ac_decoded_free(&d);
    return 0;
}
