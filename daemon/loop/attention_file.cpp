/*
 * Publishes the station's digest as a JSON file. On each due call attention_tick collects a
 * digest, attention_render turns it into text in a heap buffer, and attention_write_atomic puts
 * that text on disk. The el_attention_state inside the loop links one call to the next: next_ms
 * spaces the attempts, and last decides whether a write is needed. It is updated only after a
 * successful write, so a failed text is tried again.
 */
#include "daemon/loop/attention_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sys/stat.h>

#include "common/json.h"
#include "common/log.h"
#include "daemon/loop/event_loop_state.h"
#include "daemon/stationdb/attention_digest.h"

namespace {

constexpr uint64_t k_period_ms = 1000;
constexpr size_t k_path_max = 600;  // the temporary name must stay shorter

// Every stat failure counts as absent, not only a missing file, and makes attention_tick write
// again.
bool file_exists(const char *path) {
    struct stat st{};
    return stat(path, &st) == 0;
}

// Must run inside an open object; it leaves a comma behind the second array, ready for the
// caller's next key.
void render_lists(json_builder *b, const attention_digest &d) {
    json_builder_add_key(b, "mail_recent");
    json_builder_array_start(b);
    // The second bound cuts a count larger than the array, so the loop cannot read past d.mail; a
    // count of zero gives an empty list.
    for (int32_t i = 0; i < d.mail_count && i < int32_t(std::size(d.mail)); i++) {
        const attention_mail &m = d.mail[i];
        json_builder_object_start(b);
        json_builder_add_int64(b, "id", m.id);
        json_builder_add_int64(b, "ms", m.received_ms);
        json_builder_add_string(b, "from", m.sender);
        json_builder_add_string(b, "subject", m.subject);
        json_builder_object_end(b);
        json_builder_append_comma(b);
    }
    json_builder_array_end(b);
    json_builder_append_comma(b);
    json_builder_add_key(b, "texts");
    json_builder_array_start(b);
    for (int32_t i = 0; i < d.text_count && i < int32_t(std::size(d.texts)); i++) {
        const attention_text &t = d.texts[i];
        json_builder_object_start(b);
        json_builder_add_int64(b, "id", t.id);
        json_builder_add_int64(b, "ms", t.last_heard_ms);
        json_builder_add_string(b, "from", t.sender);
        json_builder_add_bool(b, "to_us", t.to_me);
        json_builder_add_string(b, "body", t.body);
        json_builder_object_end(b);
        json_builder_append_comma(b);
    }
    json_builder_array_end(b);
    json_builder_append_comma(b);
}

}  // namespace

int attention_render(const attention_digest *digest, char *buf, size_t size) {
    if (!digest || !buf || size == 0) return -1;
    const attention_digest &d = *digest;
    json_builder b{};
    if (!json_builder_create(&b, 2048)) return -1;
    json_builder_object_start(&b);
    json_builder_add_int(&b, "v", 1);
    json_builder_add_string(&b, "callsign", d.callsign);
    json_builder_add_int(&b, "unread_mail", d.unread_mail);
    render_lists(&b, d);
    // This number has its own field, while the list below follows emergency_count, so nothing here
    // makes the two agree.
    json_builder_add_int(&b, "emerg_open", d.emergency_open);
    json_builder_add_key(&b, "emerg_calls");
    json_builder_array_start(&b);
    for (int32_t i = 0; i < d.emergency_count && i < int32_t(std::size(d.emergencies)); i++) {
        const attention_emergency &e = d.emergencies[i];
        json_builder_object_start(&b);
        json_builder_add_int(&b, "seq", e.seq);
        json_builder_add_int(&b, "crc16", e.crc16);
        json_builder_add_int64(&b, "ms", e.first_heard_ms);
        json_builder_add_string(&b, "call_kind", e.kind);
        json_builder_add_string(&b, "who", e.identity);
        json_builder_object_end(&b);
        json_builder_append_comma(&b);
    }
    json_builder_array_end(&b);
    json_builder_append_comma(&b);
    json_builder_object_end(&b);
    const char *text = json_builder_finish(&b);
    int len = -1;
    // Strictly less leaves room for the NUL: with size 8192 the longest text copied has 8191
    // characters. A longer one leaves buf untouched.
    if (text && std::strlen(text) < size) {
        len = int(std::strlen(text));
        std::memcpy(buf, text, size_t(len) + 1);
    }
    json_builder_free(&b);
    return len;
}

bool attention_write_atomic(const char *path, const char *text) {
    if (!path || !*path || !text) return false;
    char tmp[k_path_max];
    const int n = std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    // snprintf returns the full length wanted, so a cut name is caught here: a path of 595
    // characters gives 599 and fits, 596 gives 600 and is refused.
    if (n < 0 || size_t(n) >= sizeof tmp) return false;
    FILE *f = std::fopen(tmp, "wb");
    if (!f) return false;
    const size_t len = std::strlen(text);
    const bool written = std::fwrite(text, 1, len, f) == len;
    // Closing flushes buffered bytes, so a full disk may show only here. It runs after a short
    // write too, which keeps the handle from leaking.
    const bool closed = std::fclose(f) == 0;
    if (written && closed && std::rename(tmp, path) == 0) return true;
    std::remove(tmp);
    return false;
}

void attention_tick(event_loop *loop, uint64_t now_ms) {
    if (!loop || !loop->station_manager_h) return;
    el_attention_state &st = loop->attention;
    if (now_ms < st.next_ms) return;
    // Set before the work, so attempts that fail or find no path also wait: a call at 5000 makes
    // 6000 the next due time.
    st.next_ms = now_ms + k_period_ms;
    const char *path = std::getenv("ZEVRA_ATTENTION_FILE");
    if (!path || !*path) return;
    attention_digest digest{};
    if (!station_manager_attention_collect(loop->station_manager_h, loop->callsign, &digest)) return;
    auto text = std::make_unique<char[]>(ATTENTION_TEXT_MAX);
    if (attention_render(&digest, text.get(), ATTENTION_TEXT_MAX) < 0) return;
    // last starts empty, so the first rendered text after a start is written even if the file
    // already holds the same.
    if (st.last == text.get() && file_exists(path)) return;
    if (!attention_write_atomic(path, text.get())) {
        const log_kv kv[] = {log_kv_str("path", path)};
        log_write_kv(LOG_WARN, LOG_CAT_MAIL, "attention_state_write_failed", kv, std::size(kv));
        return;
    }
    st.last = text.get();
    const log_kv kv[] = {log_kv_i32("unread_mail", digest.unread_mail), log_kv_i32("texts", digest.text_count),
                         log_kv_i32("emerg_open", digest.emergency_open)};
    log_write_kv(LOG_INFO, LOG_CAT_MAIL, "attention_state_written", kv, std::size(kv));
}
