/*
 * Builds the mail server's JSON commands, posts them and turns the answers into plain structs,
 * counts and heap buffers. The calls share one path: a request object collects the members, its
 * end() adds the req_id, and msc_post sends the text and returns the answer only for HTTP 200 with
 * status ok. Calls that talk to the server first reset the outcome record, which msc_post then
 * fills with the HTTP status and, for a refusal, a text for the operator. Registration has to come
 * before the signed calls, since it derives the mail key they sign with. Answers are heap strings
 * that the calling function frees, wiped first where they may hold codes or links.
 */
#include "daemon/inet/msc_client.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mbedtls/platform_util.h>

#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_time.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/msv_auth.h"
#include "daemon/inet/reg_token.h"
#include "daemon/stationdb/station_settings.h"

namespace {

// Shared by all requests of the process, so calls on several threads still draw different numbers;
// the count begins again at 1 with each start.
std::atomic<uint64_t> g_req_id{1};

// Wipes and frees a heap text that may hold a code, a link or a key.
void wipe_free(char *text) {
    if (!text) return;
    // Only the bytes up to the terminator are wiped, so the text must still be whole: a NUL
    // written into it earlier would leave the rest behind in freed memory.
    mbedtls_platform_zeroize(text, strlen(text));
    free(text);
}

// A request under construction: "command" first; req_end adds "req_id" last.
struct request {
    json_builder b;
    explicit request(const char *command) {
        json_builder_create(&b, 512);
        json_builder_object_start(&b);
        json_builder_add_string(&b, "command", command);
    }
    ~request() {
        // The builder's text may hold an add code, so its whole capacity is wiped while the
        // pointer is still valid, before the builder is freed.
        if (b.text) mbedtls_platform_zeroize(b.text, b.capacity);
        json_builder_free(&b);
    }
    // The whole request text (owned by the request), or null when building failed.
    const char *end() {
        // Call this once, after the last member: it closes the object, and the text it returns
        // dies with the request.
        json_builder_add_int64(&b, "req_id", static_cast<int64_t>(msc_next_req_id()));
        json_builder_object_end(&b);
        return json_builder_finish(&b);
    }
};

std::string member_text(const char *json, const char *key) { return json_string_text(json_member(json, key)); }

int64_t member_int(const char *json, const char *key, int64_t def) {
    int64_t v = def;
    json_value m = json_member(json, key);
    // An absent member and one that is no integer both give def, so callers pick a def that reads
    // as unknown (-1 for a row id) or as nothing (0 for a count).
    if (m.kind == JSON_KIND_ABSENT || !json_value_int64(m, &v)) return def;
    return v;
}

bool member_true(const char *json, const char *key) {
    json_value v = json_member(json, key);
    // Only the bare literal counts: "true" in quotes or the number 1 gives false. The value is a
    // slice of the larger text, hence the length test beside the comparison.
    return v.kind == JSON_KIND_BOOL && v.len == 4 && strncmp(v.begin, "true", 4) == 0;
}

std::string b64_of(const uint8_t *bytes, size_t len) {
    std::string out(base64_encoded_size(len), '\0');
    int64_t n = base64_encode(bytes, len, out.data(), out.size());
    // Cuts the buffer to the length the encoder reports; a failed encoding gives an empty string
    // instead of a run of NUL bytes.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Walks the objects of an answer's array member: fill(object text, slot) says whether the object
// took the slot; at most capacity are kept. Returns the count kept.
template <class Fill>
int walk_objects(const char *answer, const char *member, int capacity, Fill fill) {
    // The slot moves on only when fill accepts the object, so a rejected one is overwritten by the
    // next: ids 5, 0, 7 with a fill that refuses 0 end up as 5 in slot 0 and 7 in slot 1, count 2.
    // A rejected last object can leave its data in the slot after the counted ones, so read no
    // further than the count.
    int n = 0;
    json_walk w;
    json_value v;
    if (!json_array_open(&w, json_member(answer, member))) return 0;
    while (n < capacity && json_array_next(&w, &v)) {
        if (v.kind != JSON_KIND_OBJECT) continue;
        // The walk yields slices of the answer, while the member lookups in fill take a C string,
        // so each object is copied to get a terminator.
        std::string obj(v.begin, v.len);
        if (fill(obj.c_str(), n)) n++;
    }
    return n;
}

// The answer of a list or chat call must hold "status":"ok" exactly as written.
bool status_ok_literal(const char *answer) { return answer && strstr(answer, "\"status\":\"ok\""); }

// A list or chat call: the answer (heap) when it holds "status":"ok" exactly as written, else null.
char *post_literal_ok(const msc_config *cfg, request &req) {
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (status_ok_literal(answer)) return answer;
    free(answer);
    return nullptr;
}

// Adds "client_version", "reg_ts" and, when the build carries a token, "client_proof".
void add_register_proof(json_builder *b, const char *callsign, const char *pub_b64) {
    json_builder_add_string(b, "client_version", zevra_build_version());
    // The proof covers this second together with the callsign and the key text, so the members
    // sent must be the very values it was made from. Reading the clock again for the proof could
    // give a different second.
    uint32_t ts = unix_ms_to_zevra_epoch_s(msc_wall_ms());
    json_builder_add_int64(b, "reg_ts", ts);
    uint8_t token[32];
    char proof[65];
    // Without a token, or when the proof cannot be computed, the member is left out and the
    // registration is still sent.
    if (zevra_build_reg_token(token) && msv_auth_register_proof(token, callsign, pub_b64, ts, proof)) {
        json_builder_add_string(b, "client_proof", proof);
    }
    mbedtls_platform_zeroize(token, sizeof token);
    mbedtls_platform_zeroize(proof, sizeof proof);
}

}  // namespace

bool msc_url_acceptable(const char *url) {
    // This test runs first because the next line assumes that the address contains "://"; adding 3
    // to a null result would be undefined.
    if (!msc_url_private(url)) return false;
    const char *host = strstr(url, "://") + 3;
    // Only the part before the first slash, question mark or hash is searched, so an @ further on
    // is allowed: host/a@b passes this test, user:pw@host does not.
    size_t authority = strcspn(host, "/?#");
    return memchr(host, '@', authority) == nullptr;
}

uint64_t msc_next_req_id() { return g_req_id.fetch_add(1); }

// Sends body to the server and hands back the answer, which the caller frees, or null. What can be
// refused locally (no address, an unacceptable one, no registration to sign with) is refused
// before the fetcher is called. The call blocks for the request, which is given a timeout of 20
// seconds.
char *msc_post(const msc_config *cfg, const char *body, bool sign) {
    msc_outcome_reset();
    if (!cfg || !body) return nullptr;
    char text[384];
    if (!cfg->url[0]) {
        msc_failure_text_compose(cfg->url, -1, nullptr, nullptr, nullptr, text, sizeof text);
        msc_fail_set("%s", text);
        return nullptr;
    }
    if (!msc_url_acceptable(cfg->url)) {
        msc_fail_set("The mail server address must start with https:// (or http:// to this computer) and carry no "
                     "user name or password; nothing was sent.");
        return nullptr;
    }
    char address[264];
    // The suffix takes 4 characters and the terminator 1, so an address of up to 259 characters
    // fits; a longer one is refused rather than posted to a cut-off path.
    if (snprintf(address, sizeof address, "%s/api", cfg->url) >= static_cast<int>(sizeof address)) return nullptr;
    char headers[256] = "{\"Content-Type\":\"application/json\"}";
    if (sign) {
        if (!cfg->registered) {
            msc_fail_set("This station is not registered with the mail server at %s yet.", cfg->url);
            return nullptr;
        }
        // The MAC is made from the callsign, this second and the exact bytes of body, and the same
        // second goes out in X-Zevra-Ts. Changing either one after this point would make the MAC
        // wrong.
        uint32_t ts = unix_ms_to_zevra_epoch_s(msc_wall_ms());
        char mac[17];
        if (!msv_auth_mac_compute(cfg->mailkey, cfg->callsign, ts, reinterpret_cast<const uint8_t *>(body),
                                  strlen(body), mac)) {
            return nullptr;
        }
        // The headers are handed over as JSON text, so the callsign is escaped for that alone; the
        // MAC above was computed over the unescaped one.
        char *escaped = json_escape_string(cfg->callsign);
        if (!escaped) return nullptr;
        snprintf(headers, sizeof headers,
                 "{\"Content-Type\":\"application/json\",\"X-Zevra-Callsign\":\"%s\",\"X-Zevra-Ts\":\"%u\","
                 "\"X-Zevra-Mac\":\"%s\"}",
                 escaped, ts, mac);
        free(escaped);
    }
    fetch_request req{};
    req.method = "POST";
    req.url = address;
    req.headers_json = headers;
    req.timeout_s = 20;
    req.body = body;
    fetch_result r;
    fetcher_do(&r, &req);
    // Recorded before the answer is judged, so a refusal that came with an HTTP status can be told
    // from no answer at all.
    msc_outcome_set_status(r.status);
    // HTTP 200 alone is not success: the body must also say status ok, otherwise it is handled as
    // a refusal below.
    if (r.status == 200 && r.body && member_text(r.body, "status") == "ok") {
        char *answer = r.body;
        // Taking the body out of the result passes its ownership to the caller; left in place, it
        // would be released with the result on the next line.
        r.body = nullptr;
        fetcher_result_free(&r);
        return answer;
    }
    std::string command = member_text(body, "command");
    std::string code = r.body ? member_text(r.body, "code") : "";
    std::string message = r.body ? member_text(r.body, "message") : "";
    msc_failure_text_compose(cfg->url, r.status, code.c_str(), message.c_str(), r.error, text, sizeof text);
    msc_fail_set("%s", text);
    // Both strings were chosen by the server, so their control characters are neutralised before
    // they go into the code and detail fields of the log line.
    log_neutralise_controls(code.data());
    log_neutralise_controls(message.data());
    // The server's own words win where there are any. With no HTTP answer (status below 0) the
    // detail says so, and the code field falls back to the fetcher's error, or to "?" when that is
    // null too.
    std::string detail = !message.empty() ? message : (r.status < 0 ? "no HTTP answer" : "");
    std::string code_field = !code.empty() ? code : (r.error ? r.error : "?");
    log_kv kv[] = {log_kv_str("op", command.empty() ? "?" : command.c_str()), log_kv_i64("http", r.status),
                   log_kv_str("code", code_field.c_str()), log_kv_str("detail", detail.c_str()),
                   log_kv_str("reason", text)};
    log_write_kv(LOG_WARN, LOG_CAT_MAIL, "mailserver_request_failed", kv, 5);
    if (r.body) mbedtls_platform_zeroize(r.body, r.body_len);
    fetcher_result_free(&r);
    return nullptr;
}

// Sends the station's public key under its callsign and derives the mail key locally from the
// private key and the server's public key, so the mail key is not part of the request. cfg is
// changed only after the whole exchange has succeeded; a failed attempt leaves an earlier
// registration in it untouched.
bool msc_register_with_code(station_manager *sm, msc_config *cfg, const char *add_code) {
    msc_outcome_reset();
    if (!cfg || !cfg->callsign[0]) return false;
    uint8_t priv[32], pub[65];
    if (!msc_identity(sm, priv, pub)) {
        msc_fail_set("This station could not make or read its own key pair (see the station's log); nothing was "
                     "sent.");
        return false;
    }
    std::string pub_b64 = b64_of(pub, sizeof pub);
    request req("register");
    json_builder_add_string(&req.b, "callsign", cfg->callsign);
    json_builder_add_string(&req.b, "pubkey_b64", pub_b64.c_str());
    if (add_code) json_builder_add_string(&req.b, "add_code", add_code);
    add_register_proof(&req.b, cfg->callsign, pub_b64.c_str());
    const char *body = req.end();
    // Sent unsigned, because there may be no mail key yet and msc_post refuses to sign for an
    // unregistered configuration.
    char *answer = body ? msc_post(cfg, body, false) : nullptr;
    if (!answer) {
        mbedtls_platform_zeroize(priv, sizeof priv);
        return false;
    }
    std::string server_b64 = member_text(answer, "server_pubkey_b64");
    uint32_t key_id = static_cast<uint32_t>(member_int(answer, "key_id", 0));
    wipe_free(answer);
    // One byte more than the key's 65, so a 66-byte value shows up as too long and fails the n ==
    // 65 test.
    uint8_t server_pub[66];
    int64_t n = base64_decode(server_b64.c_str(), server_b64.size(), server_pub, sizeof server_pub);
    char mailbox[11];
    uint8_t mailkey[32];
    // The order of the terms matters: mailbox is filled by the second one, and the derivation,
    // which needs both the mailbox and a complete server key, must stay last.
    bool ok = n == 65 && callsign_mailbox(cfg->callsign, mailbox, sizeof mailbox) && mailbox[0] &&
              msv_auth_derive_mailkey(priv, server_pub, mailbox, key_id, mailkey);
    mbedtls_platform_zeroize(priv, sizeof priv);
    if (!ok) {
        msc_fail_set("The mail server at %s answered, but its reply had no usable server key; this station is not "
                     "registered.",
                     cfg->url);
        return false;
    }
    cfg->registered = true;
    cfg->key_id = key_id;
    memcpy(cfg->mailkey, mailkey, 32);
    // Without a station manager the registration lives in cfg alone and cfg->mailbox keeps its old
    // value. With one, the key, its id and the mailbox it was derived for are stored together,
    // since the derivation ties them to each other.
    if (sm) {
        char id_text[16];
        snprintf(id_text, sizeof id_text, "%u", key_id);
        msc_secret_set(sm, "mailserver.mailkey", mailkey, 32);
        station_manager_setting_set(sm, "mailserver.key_id", id_text);
        station_manager_setting_set(sm, "mailserver.mailbox", mailbox);
        text_copy(cfg->mailbox, sizeof cfg->mailbox, mailbox);
    }
    mbedtls_platform_zeroize(mailkey, sizeof mailkey);
    log_kv kv[] = {log_kv_str("callsign", cfg->callsign), log_kv_u32("key_id", key_id), log_kv_str("auth", "pki")};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "mailserver_registered", kv, 3);
    return true;
}

bool msc_register(station_manager *sm, msc_config *cfg) { return msc_register_with_code(sm, cfg, nullptr); }

bool msc_check(const msc_config *cfg, const char *callsign, msc_check_result *out) {
    msc_outcome_reset();
    if (!cfg || !out) return false;
    memset(out, 0, sizeof *out);
    // -1 says the server reported no key count, as opposed to a count of 0. It is set before the
    // request so that a failed call also reads as unknown.
    out->station_keys = -1;
    request req("mail_check");
    // With a null callsign the member is left out, and the request names the station only through
    // the signed header.
    if (callsign) json_builder_add_string(&req.b, "callsign", callsign);
    json_builder_add_int(&req.b, "limit", MSC_CHECK_ROWS);
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return false;
    out->total = static_cast<int32_t>(member_int(answer, "total", 0));
    out->unread = static_cast<int32_t>(member_int(answer, "unread", 0));
    out->station_keys = static_cast<int32_t>(member_int(answer, "station_keys", -1));
    out->station_key_newest_ms = member_int(answer, "station_key_newest_ms", 0);
    out->count = walk_objects(answer, "mail", MSC_CHECK_ROWS, [&](const char *obj, int slot) {
        msc_mail_row &m = out->rows[slot];
        m.id = member_int(obj, "id", -1);
        m.crc16 = static_cast<uint16_t>(member_int(obj, "crc16", 0));
        m.size = static_cast<uint32_t>(member_int(obj, "size", 0));
        m.state = static_cast<int32_t>(member_int(obj, "state", 0));
        text_copy(m.sender, sizeof m.sender, member_text(obj, "sender").c_str());
        text_copy(m.subject, sizeof m.subject, member_text(obj, "subject").c_str());
        text_copy(m.addressed, sizeof m.addressed, member_text(obj, "addressed").c_str());
        // A row needs a positive id to be of use for a later fetch or acknowledgement. A missing
        // id was read as -1, so such a row is dropped here too and its slot goes to the next one.
        return m.id > 0;
    });
    free(answer);
    return true;
}

// Returns the decoded mail as heap bytes the caller frees, or null. The sender and CRC outputs are
// filled as soon as the server has answered, so they may be set even when a missing or undecodable
// blob makes the call fail; go by the return value. The CRC is only passed on, not compared with
// the bytes.
uint8_t *msc_fetch(const msc_config *cfg, const char *callsign, int64_t id, size_t *len_out, char sender_out[11],
                   uint16_t *crc16_out) {
    msc_outcome_reset();
    if (!cfg || !len_out) return nullptr;
    *len_out = 0;
    if (sender_out) sender_out[0] = '\0';
    request req("mail_fetch");
    if (callsign) json_builder_add_string(&req.b, "callsign", callsign);
    json_builder_add_int64(&req.b, "id", id);
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return nullptr;
    std::string blob = member_text(answer, "blob_b64");
    if (sender_out) text_copy(sender_out, 11, member_text(answer, "sender").c_str());
    if (crc16_out) *crc16_out = static_cast<uint16_t>(member_int(answer, "crc16", 0));
    free(answer);
    if (blob.empty()) return nullptr;
    // Base64 turns 3 bytes into 4 characters, so a buffer as long as the text has room for the
    // result: 8 characters decode to at most 6 bytes.
    auto *bytes = static_cast<uint8_t *>(malloc(blob.size()));
    int64_t n = bytes ? base64_decode(blob.c_str(), blob.size(), bytes, blob.size()) : -1;
    if (n <= 0) {
        free(bytes);
        return nullptr;
    }
    *len_out = static_cast<size_t>(n);
    return bytes;
}

namespace {

// A signed call whose answer carries nothing the caller needs; check_literal adds the exact
// "status":"ok" test of the list and chat calls.
bool simple_call(const msc_config *cfg, request &req, bool check_literal) {
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    bool ok = answer && (!check_literal || status_ok_literal(answer));
    free(answer);
    return ok;
}

// The count is the sum of new copies and mails queued for SMTP: new 2 and smtp_queued 1 give 3,
// and a missing member adds 0. True with a count of 0 therefore means that the server accepted the
// call but reported nothing new.
bool count_call(const msc_config *cfg, request &req, int *count_out) {
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return false;
    if (count_out) *count_out = static_cast<int>(member_int(answer, "new", 0) + member_int(answer, "smtp_queued", 0));
    free(answer);
    return true;
}

}  // namespace

bool msc_ack(const msc_config *cfg, int64_t id) {
    msc_outcome_reset();
    if (!cfg) return false;
    request req("mail_ack");
    json_builder_add_int64(&req.b, "id", id);
    return simple_call(cfg, req, false);
}

// The callsign is required here, while msc_check and msc_fetch accept null, because it says whose
// mail was delivered. msc_ack sends the id alone.
bool msc_delivered(const msc_config *cfg, const char *callsign, int64_t id) {
    msc_outcome_reset();
    if (!cfg || !callsign || !callsign[0]) return false;
    request req("mail_delivered");
    json_builder_add_string(&req.b, "callsign", callsign);
    json_builder_add_int64(&req.b, "id", id);
    return simple_call(cfg, req, false);
}

bool msc_deposit(const msc_config *cfg, const char *sender, const uint8_t *blob, size_t len, int crc16,
                 int *count_out) {
    return msc_deposit_boxes(cfg, sender, blob, len, crc16, count_out, nullptr);
}

// Unlike a deposit, the request names no sender and carries no CRC; the only callsign that goes
// with it is the station's own in the signed header.
bool msc_mail_send(const msc_config *cfg, const uint8_t *blob, size_t len, int *count_out) {
    msc_outcome_reset();
    if (!cfg || !blob || len == 0) return false;
    request req("mail_send");
    json_builder_add_string(&req.b, "blob_b64", b64_of(blob, len).c_str());
    return count_call(cfg, req, count_out);
}

// Returns 5 when a full set was issued, 0 when the server answered without issuing any, and -1 on
// failure. codes must have room for 50 bytes: five texts of 9 characters, each with its
// terminator.
int msc_signin_codes(const msc_config *cfg, bool replace, char codes[5][10], int *codes_left) {
    msc_outcome_reset();
    if (!cfg || !codes) return -1;
    memset(codes, 0, 50);
    request req("signin_codes");
    json_builder_add_bool(&req.b, "replace", replace);
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return -1;
    int result = 0;
    if (member_true(answer, "issued")) {
        int kept = 0;
        json_walk w;
        json_value v;
        if (json_array_open(&w, json_member(answer, "codes"))) {
            while (json_array_next(&w, &v)) {
                std::string code = json_string_text(v);
                // Entries of another kind or length are skipped and a sixth good one is ignored.
                // Four good codes and one of 8 characters leave kept at 4, which fails below.
                if (v.kind == JSON_KIND_STRING && code.size() == 9 && kept < 5) text_copy(codes[kept++], 10, code.c_str());
                // Wiped on each turn, whether the code was kept or not, because the string is a
                // second copy of it.
                mbedtls_platform_zeroize(code.data(), code.size());
            }
        }
        if (kept == 5) {
            result = 5;
        } else {
            msc_fail_set("The mail server at %s answered, but not with five sign-in codes.", cfg->url);
            // An incomplete set is wiped and reported as a failure, so the caller gets five codes
            // or none.
            mbedtls_platform_zeroize(codes, 50);
            result = -1;
        }
    }
    // Also written when no codes were issued (result 0), so the caller can learn how many are
    // left; untouched on failure.
    if (result >= 0 && codes_left) *codes_left = static_cast<int>(member_int(answer, "codes_left", 0));
    wipe_free(answer);
    return result;
}

// Returns the link's lifetime in seconds, or -1. Both outputs are emptied first and filled only
// when the answer passes the checks.
int msc_signin_link(const msc_config *cfg, char token_out[65], char mailbox_out[11]) {
    msc_outcome_reset();
    if (!cfg || !token_out) return -1;
    token_out[0] = '\0';
    if (mailbox_out) mailbox_out[0] = '\0';
    request req("signin_link");
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return -1;
    std::string link = member_text(answer, "link");
    int64_t valid = member_int(answer, "valid_s", 0);
    // Exactly 64 lowercase hex digits are accepted, which with the terminator fill the 65 bytes of
    // token_out; uppercase digits are refused. The lifetime must be above 0 because the return
    // value doubles as the sign of success.
    bool ok = link.size() == 64 && link.find_first_not_of("0123456789abcdef") == std::string::npos && valid > 0;
    if (ok) {
        text_copy(token_out, 65, link.c_str());
        if (mailbox_out) text_copy(mailbox_out, 11, member_text(answer, "mailbox").c_str());
    } else {
        msc_fail_set("The mail server at %s answered, but not with a sign-in link.", cfg->url);
    }
    // The token now sits in token_out; this copy and the one inside the answer are both wiped
    // before their memory is released.
    mbedtls_platform_zeroize(link.data(), link.size());
    wipe_free(answer);
    return ok ? static_cast<int>(valid) : -1;
}

// Returns the number of rows filled: 0 for an answer without topics, -1 when the call failed.
int msc_list_topics(const msc_config *cfg, msc_topic_row *rows, int capacity) {
    msc_outcome_reset();
    if (!cfg || !rows || capacity <= 0) return -1;
    request req("list_topics");
    char *answer = post_literal_ok(cfg, req);
    if (!answer) return -1;
    int n = walk_objects(answer, "topics", capacity, [&](const char *obj, int slot) {
        json_value topic = json_member(obj, "topic");
        // An entry without a topic text is skipped, since there would be nothing to subscribe to;
        // the other two members fall back to 0 and false.
        if (topic.kind != JSON_KIND_STRING) return false;
        text_copy(rows[slot].topic, sizeof rows[slot].topic, json_string_text(topic).c_str());
        rows[slot].subscribers = static_cast<int32_t>(member_int(obj, "subscribers", 0));
        rows[slot].subscribed = member_true(obj, "subscribed");
        return true;
    });
    free(answer);
    return n;
}

bool msc_list_subscribe(const msc_config *cfg, const char *topic, bool subscribe) {
    msc_outcome_reset();
    if (!cfg || !topic || !topic[0]) return false;
    request req(subscribe ? "list_subscribe" : "list_unsubscribe");
    json_builder_add_string(&req.b, "topic", topic);
    return simple_call(cfg, req, true);
}

// Returns the sequence number the server gave the post. -1 also covers an accepted post whose
// answer had no readable seq, so it does not prove that nothing was posted.
int64_t msc_chat_post(const msc_config *cfg, const char *channel, const char *text) {
    msc_outcome_reset();
    if (!cfg || !channel || !channel[0] || !text || !text[0]) return -1;
    request req("chat_post");
    json_builder_add_string(&req.b, "channel", channel);
    json_builder_add_string(&req.b, "text", text);
    char *answer = post_literal_ok(cfg, req);
    int64_t seq = answer ? member_int(answer, "seq", -1) : -1;
    free(answer);
    return seq;
}

int msc_chat_fetch(const msc_config *cfg, const char *channel, int64_t after_seq, msc_chat_row *rows, int capacity) {
    msc_outcome_reset();
    if (!cfg || !channel || !channel[0] || !rows || capacity <= 0) return -1;
    request req("chat_fetch");
    json_builder_add_string(&req.b, "channel", channel);
    json_builder_add_int64(&req.b, "after_seq", after_seq);
    // At most 50 rows are asked for, however large the array: capacity 200 sends 50, capacity 20
    // sends 20. Should the server send more than capacity, walk_objects stops there.
    json_builder_add_int(&req.b, "limit", capacity > 50 ? 50 : capacity);
    char *answer = post_literal_ok(cfg, req);
    if (!answer) return -1;
    int n = walk_objects(answer, "rows", capacity, [&](const char *obj, int slot) {
        rows[slot].seq = member_int(obj, "seq", 0);
        rows[slot].ts_ms = member_int(obj, "ts_ms", 0);
        text_copy(rows[slot].from, sizeof rows[slot].from, member_text(obj, "from").c_str());
        text_copy(rows[slot].text, sizeof rows[slot].text, member_text(obj, "text").c_str());
        return true;
    });
    free(answer);
    return n;
}

// Registers another station's public key on its behalf. The private key is not available here, so
// no mail key is derived and neither cfg nor the settings change; the caller gets the key id and
// the server's key to pass on.
bool msc_register_remote(const msc_config *cfg, const char *callsign, const uint8_t pub[65], uint32_t *key_id_out,
                         uint8_t server_pub_out[65]) {
    msc_outcome_reset();
    if (!cfg || !callsign || !callsign[0] || !pub || !key_id_out || !server_pub_out) return false;
    std::string pub_b64 = b64_of(pub, 65);
    request req("register");
    json_builder_add_string(&req.b, "callsign", callsign);
    json_builder_add_string(&req.b, "pubkey_b64", pub_b64.c_str());
    add_register_proof(&req.b, callsign, pub_b64.c_str());
    json_builder_add_string(&req.b, "via", "rf_gateway");
    const char *body = req.end();
    // Signed when this station is registered itself; otherwise sent unsigned, because asking
    // msc_post to sign would make it refuse.
    char *answer = body ? msc_post(cfg, body, cfg->registered) : nullptr;
    if (!answer) return false;
    std::string server_b64 = member_text(answer, "server_pubkey_b64");
    *key_id_out = static_cast<uint32_t>(member_int(answer, "key_id", 0));
    free(answer);
    uint8_t decoded[66];
    // Only a key of exactly 65 bytes is copied out. The key id has already been written by now, so
    // both outputs are to be used only when the call returns true.
    if (base64_decode(server_b64.c_str(), server_b64.size(), decoded, sizeof decoded) != 65) {
        msc_fail_set("The mail server at %s answered, but its reply had no usable server key for %s.", cfg->url,
                     callsign);
        return false;
    }
    memcpy(server_pub_out, decoded, 65);
    return true;
}

bool msc_deposit_boxes(const msc_config *cfg, const char *sender, const uint8_t *blob, size_t len, int crc16,
                       int *count_out, int *deposited_out) {
    msc_outcome_reset();
    if (!cfg || !sender || !blob || len == 0) return false;
    request req("mail_deposit");
    json_builder_add_string(&req.b, "sender", sender);
    json_builder_add_string(&req.b, "blob_b64", b64_of(blob, len).c_str());
    // A negative crc16 means the caller has none, and the member is left out; 0 is a possible CRC
    // and is sent.
    if (crc16 >= 0) json_builder_add_int(&req.b, "crc16", crc16);
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return false;
    if (count_out) *count_out = static_cast<int>(member_int(answer, "new", 0) + member_int(answer, "smtp_queued", 0));
    if (deposited_out) *deposited_out = msc_deposited_count(answer);
    free(answer);
    return true;
}

// Counts the names in the answer's deposited list by their quotes, two to a name: ["A","B"] has 4
// and gives 2, an empty list gives 0. It relies on the key being written without spaces and on
// names holding neither a quote nor a closing bracket.
int msc_deposited_count(const char *answer) {
    const char *list = answer ? strstr(answer, "\"deposited\":[") : nullptr;
    if (!list) return 0;
    int quotes = 0;
    // 13 is the length of the text searched for, so the scan starts just after the opening bracket
    // and the quotes around the key are not counted.
    for (const char *p = list + 13; *p && *p != ']'; p++) quotes += *p == '"';
    return quotes / 2;
}

bool msc_sos_deposit(const msc_config *cfg, const uint8_t *blob, size_t len, int *count_out) {
    msc_outcome_reset();
    if (!cfg || !blob || len == 0) return false;
    request req("sos_deposit");
    json_builder_add_string(&req.b, "blob_b64", b64_of(blob, len).c_str());
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return false;
    // Only new is counted here; smtp_queued, which the other deposit adds in, is not read.
    if (count_out) *count_out = static_cast<int>(member_int(answer, "new", 0));
    free(answer);
    return true;
}

// Hands out the release record and its signature as two heap strings the caller frees. Both are
// set only on success and null otherwise, once the arguments have passed. Verifying the signature
// is left to the caller, who gets the record's decoded bytes for it.
bool msc_release_record(const msc_config *cfg, const char *build_hash, const char *version, const char *channel,
                        const char *platform, char **record_out, size_t *len_out, char **sig_out,
                        int64_t *server_time_out) {
    msc_outcome_reset();
    if (!cfg || !build_hash || !build_hash[0] || !channel || !channel[0] || !record_out || !len_out || !sig_out)
        return false;
    *record_out = *sig_out = nullptr;
    *len_out = 0;
    request req("station_version");
    json_builder_add_string(&req.b, "git_hash", build_hash);
    json_builder_add_string(&req.b, "version", version ? version : "");
    json_builder_add_string(&req.b, "channel", channel);
    json_builder_add_string(&req.b, "platform", platform ? platform : "");
    const char *body = req.end();
    char *answer = body ? msc_post(cfg, body, true) : nullptr;
    if (!answer) return false;
    std::string record_b64 = member_text(answer, "record_b64");
    std::string sig = member_text(answer, "record_sig_hex");
    if (server_time_out) *server_time_out = member_int(answer, "server_time_s", 0);
    free(answer);
    // The extra byte takes the terminator written at record[n]; len_out does not count it.
    auto *record = static_cast<char *>(malloc(record_b64.size() + 1));
    int64_t n = record ? base64_decode(record_b64.c_str(), record_b64.size(), record, record_b64.size()) : -1;
    // The signature is copied before anything is handed out, so a failed copy can still release
    // the record and leave the caller with nothing to free. An empty signature text does not count
    // as a failure.
    char *sig_copy = n > 0 ? strdup(sig.c_str()) : nullptr;
    if (n <= 0 || !sig_copy) {
        free(record);
        msc_fail_set("The mail server at %s answered, but without a release record.", cfg->url);
        return false;
    }
    record[n] = '\0';
    *record_out = record;
    *len_out = static_cast<size_t>(n);
    *sig_out = sig_copy;
    return true;
}

// The mail is named by its content hash, so the caller needs no server id. The answer must also
// pass the exact status test, as for the list calls.
bool msc_mail_move(const msc_config *cfg, const char *content_hash, const char *folder) {
    msc_outcome_reset();
    if (!cfg || !content_hash || !folder || !folder[0]) return false;
    request req("mail_move");
    json_builder_add_string(&req.b, "content_hash", content_hash);
    json_builder_add_string(&req.b, "folder", folder);
    return simple_call(cfg, req, true);
}
