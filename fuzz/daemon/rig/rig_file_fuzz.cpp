// A rig file is text a user downloads or writes: any bytes must parse into a record whose counts
// stay within its arrays, or be refused, and the record's questions must stay inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "daemon/rig/omnirig_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The record is large: one for every input, kept off the stack.
    static const std::unique_ptr<omnirig_desc> spec(new omnirig_desc());
    int status = 0;
    if (omnirig_parse_ex(reinterpret_cast<const char *>(data), size, spec.get(), &status) != 0) {
        if (status != 7 && status != 9) std::abort();
        return 0;
    }
    const omnirig_desc &d = *spec;
    if (d.status_count < 0 || d.status_count > OMNI_STATUS_MAX || d.init_count < 0 || d.init_count > OMNI_INIT_MAX ||
        d.freq_range_count < 0 || d.freq_range_count > OMNI_FREQ_RANGES || d.power_set_count < 0 ||
        d.power_set_count > OMNI_POWER_LINES || d.mode_flag_count < 0 || d.mode_flag_count > OMNI_MODE_FLAGS)
        std::abort();
    omnirig_desc_can_tune(spec.get());
    omnirig_desc_has_power(spec.get());
    omnirig_desc_freq_allowed(spec.get(), 14074000);
    char ranges[64];
    omnirig_desc_freq_ranges_text(spec.get(), ranges, sizeof ranges);
    return 0;
}
