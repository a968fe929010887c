// Events, notifications and blocking notices of the control server (see udp_server.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/base64.h"
#include "common/platform.h"
#include "daemon/core/control_log.h"
#include "daemon/core/udp_server_internal.h"

// Unknown values come out as "advisory" and do not fail, so the disposition member is written for
// each input. Value 2 also makes udp_notification_json add "blocks_tx".
static const char* disposition_name(int d) {
  switch (d) {
    case 1: return "deferrable";
    case 2: return "blocking";
    default: return "advisory";
  }
}

static const char* severity_name(int s) {
  switch (s) {
    case 1: return "notice";
    case 2: return "warning";
    case 3: return "critical";
    default: return "info";
  }
}

// Answers whether a blocking condition stops transmitting. The list holds the exceptions: a null
// code or one not listed returns true, so a new blocking code stops transmission until it is added
// here. The match is exact and case-sensitive.
bool udp_blocking_code_stops_tx(const char* code) {
  static const char* const quiet[] = {"release_update", "release_update_failed", "telemetry_notice",
                                      "clock_looks_off", "rig_port_replaced"};
  if (!code) return true;
  for (const char* q : quiet)
    if (std::strcmp(code, q) == 0) return false;
  return true;
}

// Builds one event of the "notifications" stream. The text in out is replaced, and it stays filled
// even when the result is false; callers publish it only on true, which means at most 767 bytes
// after escaping. An empty or null code leaves the member out, while a null message becomes an
// empty string.
bool udp_notification_json(std::string* out, int disposition, int severity, const char* code, const char* message,
                           const char* state) {
  std::string& j = *out;
  j = "{\"type\":\"event\",\"stream\":\"notifications\",\"disposition\":\"";
  j += disposition_name(disposition);
  j += "\",\"severity\":\"";
  j += severity_name(severity);
  j += '"';
  if (code && code[0]) {
    j += ",\"code\":\"";
    ctrl_json_escape_append(&j, code);
    j += '"';
  }
  j += ",\"message\":\"";
  ctrl_json_escape_append(&j, message ? message : "");
  j += '"';
  // The state is appended without escaping, so it must be plain text that is valid inside JSON
  // quotes. The callers in this file pass "raised", "cleared" or null.
  if (state) {
    j += ",\"state\":\"";
    j += state;
    j += '"';
  }
  // Only a blocking event with a code tells clients whether transmission stops. For example,
  // disposition 2 with "clock_looks_off" gives "blocks_tx":false, and with a code outside the
  // quiet list it gives true.
  if (disposition == 2 && code && code[0]) {
    j += ",\"blocks_tx\":";
    j += udp_blocking_code_stops_tx(code) ? "true" : "false";
  }
  j += '}';
  return j.size() < 768;
}

// Common path of the publishers: makes sure the event names its stream, checks its size, then
// sends it to each live session that subscribed. A null account means no account filter; an empty
// string is a filter of its own and matches only sessions whose account is empty.
static void publish_filtered(udp_server* s, const char* stream, const char* account, const char* json) {
  if (!s || !stream || !json || json[0] != '{') return;
  size_t len = std::strlen(json);
  std::string rebuilt;
  if (!ctrl_has_stream_key(json, len)) {
    try {
      rebuilt = ctrl_insert_stream(json, len, stream);
    } catch (...) {
      return;
    }
    // From here json points into rebuilt, which is therefore declared outside the block and must
    // stay unchanged until the last send.
    json = rebuilt.c_str();
    len = rebuilt.size();
  }
  if (len > UDP_MAX_LOGICAL) {
    ctl_log(CTL_ERROR, CTL_CAT_GENERAL, "publish('%s'): %zu B event exceeds the %u B logical cap — dropped", stream, len,
            static_cast<unsigned>(UDP_MAX_LOGICAL));
    return;
  }
  udp_server_lock(s);
  // One number is taken per event and not per receiver, so all sessions get the same event under
  // the same number. It is also used up when nobody is subscribed. Being 16 bits wide, it goes
  // from 65535 back to 0.
  const uint16_t seq = ++s->seq;
  const int64_t now = udp_server_now_ms(s);
  for (const auto& ss : s->sessions) {
    // Slots without a client id and sessions silent for longer than the idle limit are passed
    // over; a session exactly at the limit still receives the event.
    if (ss.client_id == 0 || now - ss.last_seen > UDP_SESSION_IDLE_MS) continue;
    if (account && std::strcmp(ss.account, account) != 0) continue;
    bool subscribed = false;
    // Stream names are compared over at most 32 bytes, and the loop stops at the first match, so a
    // session that lists a stream twice still gets the event once.
    for (int i = 0; i < ss.sub_count && !subscribed; i++) subscribed = std::strncmp(ss.subs[i], stream, 32) == 0;
    if (!subscribed) continue;
    udp_send_text(s, &ss.addr, CTRL_TYPE_EVENT, CTRL_TYPE_EVENT_FRAG, seq, json, len);
  }
  udp_server_unlock(s);
}

void udp_server_publish(udp_server* s, const char* stream, const char* json) {
  publish_filtered(s, stream, nullptr, json);
}

// A null account is turned into "" before filtering. Passed on as null it would switch the filter
// off and send an event meant for one account to all subscribers.
void udp_server_publish_account(udp_server* s, const char* stream, const char* account, const char* json) {
  publish_filtered(s, stream, account ? account : "", json);
}

// Publishes a notification that carries no state and is not kept in the notice registry. One that
// does not fit the size limit of udp_notification_json is not sent.
void udp_server_publish_notification(udp_server* s, int disposition, int severity, const char* code,
                                     const char* message) {
  if (!s || !message) return;
  std::string ev;
  if (!udp_notification_json(&ev, disposition, severity, code, message, nullptr)) return;
  udp_server_publish(s, "notifications", ev.c_str());
}

// Finds the active notice for a code. The code is first cut to the size of the stored field,
// because the stored copy was cut the same way; a long code would otherwise never match its own
// slot. Call it with the session lock held, and use the returned pointer only while holding it.
static blocking_notice* find_notice(udp_server* s, const char* code) {
  char cut[sizeof(blocking_notice::code)];
  std::snprintf(cut, sizeof cut, "%s", code);
  for (auto& bn : s->notices)
    if (bn.active && std::strcmp(bn.code, cut) == 0) return &bn;
  return nullptr;
}

// Registry changes and their publication happen under one hold of the session lock, so a raise
// and a clear on two threads reach every client in the order they changed the registry.
void udp_server_blocking_raise(udp_server* s, const char* code, const char* message) {
  if (!s || !code || !code[0] || !message) return;
  // udp_server_publish takes this lock again further down, so the lock has to allow a second hold
  // by the same thread. Releasing it before publishing would let a clear overtake this raise on
  // its way to clients.
  udp_server_lock(s);
  blocking_notice* found = find_notice(s, code);
  if (found) {
    char cut[256];
    std::snprintf(cut, sizeof cut, "%s", message);
    // A standing condition raised again with the same text ends here without an event, so a caller
    // may repeat its raise. A changed text is stored and published as a new "raised" event under
    // the same code.
    if (std::strcmp(found->message, cut) == 0) {
      udp_server_unlock(s);
      return;
    }
    std::snprintf(found->message, sizeof found->message, "%s", message);
  } else {
    blocking_notice* free_slot = nullptr;
    for (auto& bn : s->notices) {
      if (!bn.active) {
        free_slot = &bn;
        break;
      }
    }
    if (free_slot) {
      free_slot->active = true;
      std::snprintf(free_slot->code, sizeof free_slot->code, "%s", code);
      std::snprintf(free_slot->message, sizeof free_slot->message, "%s", message);
    } else {
      udp_server_log(s, CTL_ERROR,
                     "blocking_raise('%s'): registry full (%d) — condition published but NOT replayable to late subscribers",
                     code, UDP_BLOCKING_NOTICES);
    }
  }
  // The event is built from the caller's full strings and not from the cut copies in the slot, and
  // it goes out whether or not a free slot was found.
  std::string ev;
  if (udp_notification_json(&ev, 2, 3, code, message, "raised")) udp_server_publish(s, "notifications", ev.c_str());
  udp_server_unlock(s);
}

// Ends a condition and tells subscribers. A code that is not active returns silently, so clearing
// twice publishes one event. An empty or null message is replaced by "condition cleared".
void udp_server_blocking_clear(udp_server* s, const char* code, const char* message) {
  if (!s || !code || !code[0]) return;
  udp_server_lock(s);
  blocking_notice* found = find_notice(s, code);
  if (!found) {
    udp_server_unlock(s);
    return;
  }
  // Zeroing the slot resets active, which makes it free for the next raise. The event below
  // therefore uses the caller's code, as the slot no longer holds one.
  std::memset(found, 0, sizeof *found);
  std::string ev;
  if (udp_notification_json(&ev, 2, 1, code, (message && message[0]) ? message : "condition cleared", "cleared")) {
    udp_server_publish(s, "notifications", ev.c_str());
  }
  udp_server_unlock(s);
}

void udp_server_publish_tx_status(udp_server* s, uint64_t tx_id, const char* state, const char* error) {
  if (!s || !state) return;
  char buf[640];
  std::string err;
  // The error member is built with its leading comma, so an absent error adds nothing and the
  // object stays valid. With the error "busy" the text ends in ,"error":"busy"}.
  if (error && error[0]) {
    err = ",\"error\":\"";
    ctrl_json_escape_append(&err, error);
    err += '"';
  }
  int n = std::snprintf(buf, sizeof buf,
                        "{\"type\":\"event\",\"stream\":\"tx_status\",\"tx_id\":%llu,\"state\":\"%s\",\"ms\":%lld%s}",
                        static_cast<unsigned long long>(tx_id), state, static_cast<long long>(platform_wall_ms()),
                        err.c_str());
  // A result of 640 characters or more was cut by snprintf and lacks its closing brace, so it is
  // dropped and not sent as broken JSON.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return;
  udp_server_publish(s, "tx_status", buf);
}

// ---- received data messages ----

static char* data_rx_build(bool with_id, int64_t id, const char* sender, const char* dst, float snr_db, int kind,
                           bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms, const uint8_t* body,
                           size_t bytes) {
  if (!sender || !body) return nullptr;
  std::string b64(base64_encoded_size(bytes), '\0');
  const int64_t written = base64_encode(body, bytes, b64.data(), b64.size());
  if (written < 0) {
    ctl_log(CTL_WARN, CTL_CAT_GENERAL, "publish_data_rx: base64_encode failed (%zu B)", bytes);
    return nullptr;
  }
  // The string was sized for the encoder's needs beforehand; cutting it to the count actually
  // written keeps surplus zero bytes out of the JSON.
  b64.resize(static_cast<size_t>(written));
  std::string j;
  try {
    j.reserve(b64.size() + std::strlen(sender) * 2 + (dst ? std::strlen(dst) * 2 : 0) + 256);
    j = "{\"type\":\"event\",\"stream\":\"messages\"";
    // Optional members are left out instead of being sent with a filler: an id of 0 or less, a
    // negative tick and an arrival time of 0 or less do not appear. The written time appears only
    // together with an arrival time.
    if (with_id && id > 0) j += ",\"id\":" + std::to_string(id);
    if (tick >= 0) j += ",\"tick\":" + std::to_string(tick);
    if (arrived_ms > 0) {
      j += ",\"arrived_ms\":" + std::to_string(arrived_ms);
      if (written_ms > 0) j += ",\"written_ms\":" + std::to_string(written_ms);
    }
    j += ",\"sender\":\"";
    ctrl_json_escape_append(&j, sender);
    j += "\",\"dst\":\"";
    if (dst) ctrl_json_escape_append(&j, dst);
    char num[96];
    std::snprintf(num, sizeof num, "\",\"snr_db\":%.1f,\"kind\":%d,\"is_emergency\":%s,\"bytes\":%zu,\"body_b64\":\"",
                  static_cast<double>(snr_db), kind, is_emergency ? "true" : "false", bytes);
    j += num;
    j += b64;
    j += "\"}";
  } catch (...) {
    ctl_log(CTL_WARN, CTL_CAT_GENERAL, "publish_data_rx: alloc failed (%zu B body)", bytes);
    return nullptr;
  }
  char* out = static_cast<char*>(std::malloc(j.size() + 1));
  if (!out) {
    ctl_log(CTL_WARN, CTL_CAT_GENERAL, "publish_data_rx: alloc failed (%zu B body)", bytes);
    return nullptr;
  }
  std::memcpy(out, j.c_str(), j.size() + 1);
  return out;
}

// Variant without a row id: a tick of -1 and zero times switch the other optional members off as
// well.
char* udp_server_data_rx_json(const char* sender, const char* dst, float snr_db, int kind, bool is_emergency,
                              const uint8_t* body, size_t bytes) {
  return data_rx_build(false, 0, sender, dst, snr_db, kind, is_emergency, -1, 0, 0, body, bytes);
}

char* udp_server_data_rx_json_row(int64_t id, const char* sender, const char* dst, float snr_db, int kind,
                                  bool is_emergency, const uint8_t* body, size_t bytes) {
  return data_rx_build(true, id, sender, dst, snr_db, kind, is_emergency, -1, 0, 0, body, bytes);
}

char* udp_server_data_rx_json_tick(int64_t id, const char* sender, const char* dst, float snr_db, int kind,
                                   bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms,
                                   const uint8_t* body, size_t bytes) {
  return data_rx_build(true, id, sender, dst, snr_db, kind, is_emergency, tick, arrived_ms, written_ms, body, bytes);
}

// Takes ownership of j and frees it once publishing has returned. Null, the builder's failure
// result, is accepted, so callers pass the result straight on.
static void publish_and_free(udp_server* s, char* j) {
  if (!j) return;
  udp_server_publish(s, "messages", j);
  std::free(j);
}

void udp_server_publish_data_rx(udp_server* s, const char* sender, const char* dst, float snr_db, int kind,
                                bool is_emergency, const uint8_t* body, size_t bytes) {
  if (!s) return;
  publish_and_free(s, udp_server_data_rx_json(sender, dst, snr_db, kind, is_emergency, body, bytes));
}

void udp_server_publish_data_rx_row(udp_server* s, int64_t id, const char* sender, const char* dst, float snr_db,
                                    int kind, bool is_emergency, const uint8_t* body, size_t bytes) {
  if (!s) return;
  publish_and_free(s, udp_server_data_rx_json_row(id, sender, dst, snr_db, kind, is_emergency, body, bytes));
}

void udp_server_publish_data_rx_tick(udp_server* s, int64_t id, const char* sender, const char* dst, float snr_db,
                                     int kind, bool is_emergency, int tick, int64_t arrived_ms, int64_t written_ms,
                                     const uint8_t* body, size_t bytes) {
  if (!s) return;
  publish_and_free(s, udp_server_data_rx_json_tick(id, sender, dst, snr_db, kind, is_emergency, tick, arrived_ms,
                                                    written_ms, body, bytes));
}
