// Received mail written straight into a station database before its daemon starts, as the receive
// path stores it, and overlay batches for attachments. For command tests; single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "common/payloads/payload_mail.h"
#include "common/payloads/payload_overlay.h"
#include "daemon/stationdb/mail_store.h"

struct SeedAttachment {
    std::string name;
    uint32_t mime = 0;
    std::vector<uint8_t> data;
};

// A mail from one station to another (a callsign), with a subject, a body and attachments,
// received at received_ms; its row id (-1 when it could not be stored).
inline int64_t seed_mail(station_manager *sm, const char *from, const char *to, const std::string &subject,
                         const std::string &body, const std::vector<SeedAttachment> &attachments,
                         int64_t received_ms) {
    payload_mail_record m{};
    m.version = 2;
    m.to_count = 1;
    callsign_compress(to, m.to[0]);
    if (!subject.empty()) m.flags = MAIL_F_SUBJECT;
    m.subject = subject.c_str();
    m.subject_len = subject.size();
    m.body = reinterpret_cast<const uint8_t *>(body.data());
    m.body_len = static_cast<uint32_t>(body.size());
    for (const SeedAttachment &a : attachments) {
        payload_mail_attachment &p = m.attachments[m.attachment_count++];
        p.name = a.name.c_str();
        p.name_len = a.name.size();
        p.mime_code = a.mime;
        p.data = a.data.data();
        p.data_len = static_cast<uint32_t>(a.data.size());
        m.flags |= MAIL_F_ATTACHMENTS;
    }
    const int size = payload_mail_encoded_size(&m);
    if (size <= 0) return -1;
    std::vector<uint8_t> payload(static_cast<size_t>(size));
    if (payload_mail_encode(&m, payload.data(), payload.size()) != static_cast<int>(payload.size()))
        return -1;
    uint8_t sender[6], addressee[6];
    callsign_compress(from, sender);
    callsign_compress(to, addressee);
    const uint16_t crc = msg_integrity_crc(sender, addressee, payload.data(), payload.size());
    int existed = 0;
    return station_manager_mail_insert(sm, &m, from, to, crc, payload.data(), payload.size(), received_ms, 0,
                                       nullptr, -1, &existed);
}

// An overlay batch of point objects with these ids (tombstone: deletions).
inline std::vector<uint8_t> seed_overlay(const std::vector<uint32_t> &ids, bool tombstone = false) {
    std::vector<overlay_object> objs(ids.size());
    for (size_t i = 0; i < ids.size(); i++) {
        objs[i].obj_id = ids[i];
        objs[i].lat = 10.0 + double(i);
        objs[i].lon = 20.0;
        objs[i].symbol = 'X';
        objs[i].tombstone = tombstone;
        std::snprintf(objs[i].label, sizeof objs[i].label, "obj %u", ids[i]);
    }
    std::vector<uint8_t> out(24576);
    const int n = overlay_encode(objs.data(), static_cast<int>(objs.size()), out.data(), out.size());
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}
