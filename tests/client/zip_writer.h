// Writes ZIP archives for the tests: entries stored as given (whatever method they name), with
// their CRC-32, an optional comment and a count that may claim zip64.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/models/zip_extract.h"

struct ZipEntry {
    std::string name, data;
    uint16_t method = 0, flags = 0;
    uint32_t usize_override = 0;  // 0: the data's size
    bool bad_crc = false;
};

inline void put16(std::string *s, uint32_t v) {
    s->push_back(char(v & 0xFF));
    s->push_back(char((v >> 8) & 0xFF));
}
inline void put32(std::string *s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A zip archive of these entries (the data stored as given, whatever the method says).
inline std::string make_zip(const std::vector<ZipEntry> &entries, const std::string &comment = "", uint16_t count_override = 0) {
    std::string out, dir;
    for (const ZipEntry &e : entries) {
        const uint32_t crc =
            zip_crc32(reinterpret_cast<const uint8_t *>(e.data.data()), e.data.size()) ^ (e.bad_crc ? 1u : 0u);
        const uint32_t usize = e.usize_override ? e.usize_override : uint32_t(e.data.size());
        const uint32_t offset = uint32_t(out.size());
        put32(&out, 0x04034b50);
        put16(&out, 20);
        put16(&out, e.flags);
        put16(&out, e.method);
        put32(&out, 0);
        put32(&out, crc);
        put32(&out, uint32_t(e.data.size()));
        put32(&out, usize);
        put16(&out, uint16_t(e.name.size()));
        put16(&out, 0);
        out += e.name + e.data;
        put32(&dir, 0x02014b50);
        put16(&dir, 20);
        put16(&dir, 20);
        put16(&dir, e.flags);
        put16(&dir, e.method);
        put32(&dir, 0);
        put32(&dir, crc);
        put32(&dir, uint32_t(e.data.size()));
        put32(&dir, usize);
        put16(&dir, uint16_t(e.name.size()));
        put16(&dir, 0);
        put16(&dir, 0);
        put16(&dir, 0);
        put16(&dir, 0);
        put32(&dir, 0);
        put32(&dir, offset);
        dir += e.name;
    }
    const uint32_t dir_offset = uint32_t(out.size());
    out += dir;
    put32(&out, 0x06054b50);
    put16(&out, 0);
    put16(&out, 0);
    const uint16_t n = count_override ? count_override : uint16_t(entries.size());
    put16(&out, n);
    put16(&out, n);
    put32(&out, uint32_t(dir.size()));
    put32(&out, dir_offset);
    put16(&out, uint16_t(comment.size()));
    return out + comment;
}

