// The mail composer's record: what the operator is writing and where it came from. Made and
// destroyed by its owner; UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The mail composer: what the operator is writing, and where it came from.
constexpr int COMPOSE_ATTACH_MAX = 16;
enum { COMPOSE_VIA_RADIO = 0, COMPOSE_VIA_INTERNET = 1 };
// Whether what the composer shows is saved, kept from mail to mail: the digests of what the pane
// showed at the end of its last frame and when it last counted as saved, the way every mail goes
// until changed, and the pacing of the size estimate.
struct cs_compose_track {
    bool drawn = false;
    uint64_t end_digest = 0, base_digest = 0;
    int via = COMPOSE_VIA_RADIO;
    int64_t last_sig = -1;  // none seen yet
    int64_t change_ms = 0;
    int64_t estimated_sig = -1;
};
// The composer's questions to other windows, kept while the Mail window is closed: the File
// window's pick of an attachment and the map's pick of the broadcast area's centre (0: none).
struct cs_compose_picks {
    uint32_t attach_token = 0;
    uint32_t area_token = 0;
};
constexpr size_t COMPOSE_BODY_MAX = 1048575;  // one mail's body
enum { COMPOSE_NEW = 0, COMPOSE_REPLY = 1, COMPOSE_REPLY_ALL = 2, COMPOSE_FORWARD = 3, COMPOSE_DRAFT = 4 };
struct cs_composer {
    char destination[16] = {};  // from a chat item; used when To is empty
    std::string body;
    // The notice left when a text was cut to fit the body, and the body's length then: it stands
    // under "Body:" while the length is unchanged.
    char fit_notice[224] = {};
    int64_t fit_len = -1;
    char to[128] = {}, subject[128] = {}, cc[128] = {};
    bool show_cc = false;
    int reply_crc = 0;
    char display_name[32] = {};
    int mode = COMPOSE_NEW;
    int64_t draft_id = 0;
    int64_t claimed_id = 0;
    std::vector<std::string> attachments;  // file paths, at most 16
    std::string form_data_file;
    int transport = 0;  // 1: over the internet
    // The station's size estimate of the mail (estimate_valid once one came; too_large while only
    // the raw size is known, raw_kib), and what it says about the way the mail would go.
    bool estimate_valid = false, estimate_pending = false, too_large = false;
    int64_t raw_kib = 0;
    int compressed_bytes = 0, max_bulk_bytes = 0, achievable_bytes = 0;
    bool fits = true, fits_link = true, link_known = false;
    float link_snr_db = 0;
    char achievable_rate[12] = {};
    float airtime_s = 0;
    char estimate_mode[16] = {};
    char estimate_reason[112] = {};
    int64_t forward_source = 0;
    // Target of an area broadcast of the composer text.
    bool area_armed = false;
    double area_lat = 0, area_lon = 0, area_radius_km = 0;
    cs_compose_track track;
    cs_compose_picks picks;
};

cs_composer *compose_model_create();
void compose_model_destroy(cs_composer *m);
// Empties the composer (a new mail); whether it is saved, the way mail goes and the picks asked
// are kept.
void compose_model_clear(cs_composer *m);
// A digest of what the operator wrote (addressing, body, attachments): a save or send that
// finds it unchanged when its answer comes closes the composer.
uint64_t compose_model_digest(const cs_composer *m);
// An estimate_mail answer: the estimate's sizes, whether the mail fits, the link and the airtime;
// an error leaves the last estimate and marks it not valid. Either ends the request.
void compose_model_apply_estimate(cs_composer *m, const char *answer, const char *err);
bool compose_model_register();

// The pane's frame: a change made from outside since its last frame counts as saved, and the
// transport follows the Via choice; at the end of the frame what it shows is noted.
void compose_model_track(cs_composer *m);
void compose_model_frame_end(cs_composer *m);
// Something is written, edited in the pane since the last load, clear or save.
bool compose_model_unsaved(const cs_composer *m);
bool compose_model_has_content(const cs_composer *m);
// What the composer shows now counts as saved (a draft saved, a mail sent).
void compose_model_saved(cs_composer *m);
// The Via choice (COMPOSE_VIA_*; any other value is Radio).
void compose_model_set_via(cs_composer *m, int via);
// The lengths' signature the size estimate follows.
uint32_t compose_model_signature(const cs_composer *m);
// True once the lengths rested 0.8 s after a change (now on the client's clock) and were not
// estimated yet: the estimate is due; it then counts as asked.
bool compose_model_estimate_due(cs_composer *m, int64_t now_ms);
// The pane's controls: Cc shown or not, the broadcast area's radius moved by delta_km (down while
// above 10 km, up while below 2000), the area cleared, one attachment (its place) removed, one file added (16 at most).
void compose_model_toggle_cc(cs_composer *m);
void compose_model_area_radius(cs_composer *m, double delta_km);
void compose_model_area_clear(cs_composer *m);
// The broadcast area centred on a point picked on the map, 50 km around it.
void compose_model_area_pick(cs_composer *m, double lat, double lon);
void compose_model_remove_attachment(cs_composer *m, size_t place);
bool compose_model_attach(cs_composer *m, const char *path);
