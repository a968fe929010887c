// The on-air internet proxy. A station without internet asks the stations around it for weather
// with an INET_REQ announce and stores the INET_RESP answer as its data cell; a station with
// internet that hears a request fetches the data as a "peer_served" query and answers in a drawn
// slot, ceding to another station's answer heard first. The asking side's sends and answer
// windows run on the internet worker; the loop message, the heard request, the answer sweep and
// the answers received or overheard run on the loop thread; slotting runs on the thread that
// changed the query. One station per process: the proxy is bound to its loop once.
#pragma once
#include <cstddef>
#include <cstdint>

struct event_loop;
struct inet_worker;
struct loop_message;
struct inet_weather_header;

constexpr int INET_PROXY_ASKS = 8;
constexpr int INET_PROXY_PENDING = 4;
constexpr uint32_t INET_PROXY_ANSWER_WINDOW_MS = 20000;
constexpr int INET_PROXY_DEFAULT_FRESHNESS_S = 1800;
// What a station answers for others: a repeat within the window makes no query; per requester
// at most two new queries a minute, and in all at most 30 an hour.
constexpr uint64_t INET_PROXY_REPEAT_MS = 20000;
constexpr int INET_PROXY_PER_REQUESTER_MINUTE = 2;
constexpr int INET_PROXY_PER_HOUR = 30;

// Binds the proxy to the station's loop and internet worker and takes the query runs' on-air
// road; null loop unbinds. Before the loop runs and after it stopped.
void sendq_inet_proxy_bind(event_loop *loop, inet_worker *w);

// Adds a one-off "ota" query for kind 1 (weather at lat/lon) whose run sends the request; the
// query id, or -1 with the cause in err.
int64_t sendq_inet_proxy_send_request(int kind, double lat, double lon, int freshness_s, const char *label, char *err,
                                      size_t err_size);
// Sends (again) the INET_REQ of one query with a new session and arms its answer window; 0, or -1
// with the cause in err. Internet worker.
int sendq_inet_proxy_retransmit(int64_t query_id, char *err, size_t err_size);
// The loop handler of the queued request (loop message 36).
void sendq_inet_proxy_handle_req_tx(event_loop *loop, loop_message *msg, void *user);
// An INET_RESP addressed here: true when it answered a query whose window is open.
bool sendq_inet_response_received(event_loop *loop, uint8_t kind, uint8_t session, const uint8_t *payload,
                                  size_t len);

// A heard INET_REQ announce frame from sender (packed callsign).
void sendq_inet_req_heard(event_loop *loop, const uint8_t *sender, const uint8_t *frame);
// Every query change: a finished peer-served fetch gets its answer slotted.
void sendq_inet_proxy_on_query_changed(int64_t query_id);
// The answer sweep (the send queue's tick).
void sendq_inet_proxy_sweep(event_loop *loop, uint64_t now_ms);
// Another station's INET_RESP to requester with this session was heard: ours is dropped.
void sendq_inet_response_heard(event_loop *loop, const char *requester, uint8_t session);

// ---- pieces with their own rules ----

// The number after the first "\"name\"" of a JSON text (quoted or not); false when absent or null.
bool inet_proxy_payload_number(const char *json, const char *name, double *out);
// The weather record of a fetched cell (valid time now_s, program-epoch seconds).
void inet_proxy_weather_of(const char *payload_json, uint32_t now_s, inet_weather_header *out);
// The cell object of an answer; its length, 0 when it does not fit in cap.
size_t inet_proxy_cell_json(const inet_weather_header &h, size_t n_forecast, double lat, double lon, char *out,
                            size_t cap);
// Slot counts of the first draw and of a redraw for the stations heard in the last 30 minutes
// (-1: unknown).
uint32_t inet_proxy_first_slots(int heard);
uint32_t inet_proxy_redraw_slots(int heard);
// The first wait of an answer of this station (callsign, salt) for the requester and session.
uint32_t inet_proxy_first_wait_ms(const char *callsign, uint32_t salt, const char *requester, uint8_t session,
                                  int heard);

// The repeat and rate rules of heard requests over a table of recent requests and the times of
// the queries made in the last hour (free entries: no requester, time 0): nullptr when a query may be
// made (then noted), else "repeat" or "rate".
struct inet_proxy_heard_req {
    char requester[11];
    uint8_t session;
    uint64_t at_ms;
};
const char *inet_proxy_admit(inet_proxy_heard_req *table, int n, uint64_t *hour, int hour_n, const char *requester,
                             uint8_t session, uint64_t now_ms);
