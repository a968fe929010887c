// The shared compression dictionaries of the message envelope. Id 1 is the text dictionary
// (chat lines, mails, net bulletins and orders), an 8192-byte zstd dictionary with id
// 809175815 that every station holds byte for byte. The prepared forms are built once per
// process on first use (any thread) and never freed; callers only borrow them.
#pragma once
#include <cstddef>
#include <cstdint>

struct compression_dict;

enum : uint32_t {
    OTA_DICT_TEXT1_SIZE = 8192,
    OTA_DICT_TEXT1_ZSTD_ID = 809175815,
    OTA_DICT_TEXT1_LEVEL = 22,
};

extern const unsigned char ota_dict_text1[OTA_DICT_TEXT1_SIZE];
extern const size_t ota_dict_text1_len;

// 1 for TEXT, MAIL, NET_BULLETIN and NET_ORDERS, else 0 (no dictionary).
uint32_t ota_dicts_id_for_kind(uint32_t kind);
// The compressing dictionary of id 1, built on the first call at that call's level (0 or below
// means 3); null for any other id or when building failed (not retried).
const compression_dict *ota_dicts_cdict(uint32_t dict_id, int level);
// The decompressing dictionary of id 1; null for any other id or when building failed.
const compression_dict *ota_dicts_ddict(uint32_t dict_id);
