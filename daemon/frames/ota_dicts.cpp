/*
 * Picks the dictionary id for a payload kind and hands out the prepared zstd forms of the one text
 * dictionary, with a once flag for each direction so that a process that only receives never
 * builds the compressing form.
 */
#include "daemon/frames/ota_dicts.h"

#include <mutex>

#include "common/compress.h"
#include "daemon/frames/payload_kind.h"

namespace {

std::once_flag g_text1_c_once;
std::once_flag g_text1_d_once;
compression_dict *g_text1_cdict = nullptr;
compression_dict *g_text1_ddict = nullptr;
int g_text1_level = 0;

}  // namespace

uint32_t ota_dicts_id_for_kind(uint32_t kind) {
    switch (kind) {
        case PAYLOAD_KIND_TEXT:
        case PAYLOAD_KIND_MAIL:
        case PAYLOAD_KIND_NET_BULLETIN:
        case PAYLOAD_KIND_NET_ORDERS:
            return 1;
        default:
            return 0;
    }
}

const compression_dict *ota_dicts_cdict(uint32_t dict_id, int level) {
    if (dict_id != 1) return nullptr;
    std::call_once(g_text1_c_once, [level] {
        // Only the first caller's level counts; a later call with another level gets the form
        // already built.
        g_text1_level = level;
        g_text1_cdict = compression_cdict_load(COMPRESSION_ZSTD, level, ota_dict_text1, ota_dict_text1_len);
    });
    return g_text1_cdict;
}

const compression_dict *ota_dicts_ddict(uint32_t dict_id) {
    if (dict_id != 1) return nullptr;
    std::call_once(g_text1_d_once, [] {
        g_text1_ddict = compression_ddict_load(COMPRESSION_ZSTD, ota_dict_text1, ota_dict_text1_len);
    });
    return g_text1_ddict;
}
