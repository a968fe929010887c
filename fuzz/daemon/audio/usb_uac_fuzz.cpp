// USB configuration descriptors as a sound chip (or a device pretending to be one) reports them:
// the feature parser and the interface lister must stay within the blob and their records, and
// the elements made from any features must keep to their capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "daemon/audio/card_mixer.h"
#include "daemon/audio/usb_uac.h"

namespace {

// Every read answers the blob's first bytes, so the controls' values vary with the input.
bool answer(void *ctx, uint8_t type, uint8_t, uint16_t, uint16_t, uint8_t *out, uint16_t length) {
    const auto *blob = static_cast<const std::vector<uint8_t> *>(ctx);
    if (type != 0xA1) return true;
    for (uint16_t i = 0; i < length; i++) out[i] = i < blob->size() ? (*blob)[i] : 0;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> blob(data, data + size);
    uint8_t numbers[8];
    if (usb_uac_audio_interfaces(blob.data(), blob.size(), numbers, 8) > 8) std::abort();
    usb_uac_device dev{.transfer = answer, .ctx = &blob, .features = {}, .state = {}};
    usb_uac_features(blob.data(), blob.size(), &dev.features);
    if (dev.features.count < 0 || dev.features.count > UAC_FEATURES_MAX) std::abort();
    for (int i = 0; i < dev.features.count; i++)
        if (std::strlen(dev.features.features[i].name) >= sizeof dev.features.features[i].name) std::abort();
    usb_uac_read(&dev);
    mixer_element e[6];
    uac_elem_map map[6];
    const int n = usb_uac_elems(&dev, e, map, 6);
    if (n < 0 || n > 6) std::abort();
    for (int i = 0; i < n; i++)
        if (map[i].feature < 0 || map[i].feature >= dev.features.count) std::abort();
    return 0;
}
