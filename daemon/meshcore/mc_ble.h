// Bluetooth LE boards for the MeshCore link: the checks of addresses and PINs; the stream that
// turns the board's notifications (one whole payload each) back into the radio's framed byte
// stream, so the link's deframer works unchanged; the transport over it; the background scan for
// boards; and the backend's open. The stream is pushed on the Bluetooth stack's thread and read
// on the link thread; the scan runs on a thread of its own. Any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct mc_transport;
struct mc_ble_stream;

// A stream with its 64 KiB ring, or null when out of memory; mc_ble_stream_destroy frees it.
mc_ble_stream *mc_ble_stream_create();
void mc_ble_stream_destroy(mc_ble_stream *s);
// Queues one notification as '>', its length and the payload, whole or not at all: false for a
// length outside 1..176, a failed stream, or no room (then dropped goes up by one).
bool mc_ble_stream_push(mc_ble_stream *s, const uint8_t *payload, size_t len);
// The connection is gone: waiters wake; what is queued stays readable.
void mc_ble_stream_fail(mc_ble_stream *s);
uint32_t mc_ble_stream_dropped(mc_ble_stream *s);
// 1 bytes are there, -1 failed and empty, 0 after ms (answers at once for ms of 0 or less).
int mc_ble_stream_wait(mc_ble_stream *s, int ms);
// Waits as mc_ble_stream_wait, then copies what there is (at most size): the count, 0 or -1.
int mc_ble_stream_read(mc_ble_stream *s, uint8_t *buf, size_t size, int ms);
void mc_ble_stream_flush(mc_ble_stream *s);

// What the backend hands over for an open board: send one payload (0, or negative on failure),
// and close the connection.
struct mc_ble_conn {
    void *ctx;
    int (*send)(void *ctx, const uint8_t *payload, size_t len);
    void (*close)(void *ctx);
};
// The link's transport over the stream and the connection (both then owned by the transport), or
// null when either or the send function is missing.
mc_transport *mc_ble_transport_create(mc_ble_stream *s, const mc_ble_conn *conn);
// True when frame is exactly one whole station-to-radio frame; *payload and *len point at its payload.
bool mc_ble_wire_frame(const uint8_t *frame, size_t len, const uint8_t **payload, size_t *payload_len);

// One board a scan found.
struct mc_ble_device {
    char address[40];
    char name[64];
    int32_t rssi;
    bool rssi_known, paired, connected;
};
struct mc_ble_scan_result {
    bool running, done;
    uint64_t finish_ms;
    char error[200];
    int32_t count;
    mc_ble_device devices[32];
};
// Starts the process's one background scan for seconds (1..30): false with the text when a scan
// runs, the build has no Bluetooth support, or the thread cannot start.
bool mc_ble_scan_start(int seconds, char *text, size_t size);
void mc_ble_scan_state(mc_ble_scan_result *out);
// Stops a running scan and joins its thread (at shutdown).
void mc_ble_scan_shutdown();
// The backend's scan: boards written, or -1 with a text; gives up when keep_going clears.
int mc_ble_scan(int seconds, mc_ble_device *devices, int max, const std::atomic<bool> *keep_going, char *text, size_t size);

// Six colon-separated hex pairs (either case), or a 36-character 8-4-4-4-12 hex identifier.
bool mc_ble_address_valid(const char *text);
// The address of a "ble:" port with a valid address, copied to out (40 bytes); false otherwise.
bool mc_ble_port_address(const char *port, char *out, size_t size);
// An absent or empty PIN, or exactly six digits.
bool mc_ble_pin_valid(const char *pin);
// True when the board shows the MeshCore companion service, or its name begins "MeshCore-".
bool mc_ble_looks_like_meshcore(const char *name, bool has_service);
// The backend's name ("BlueZ"); empty would mean a build without Bluetooth support.
const char *mc_ble_backend();
// Opens the board as a transport, giving up when keep_going clears; null with a text on failure.
mc_transport *mc_ble_open(const char *address, const char *pin, const std::atomic<bool> *keep_going, char *text,
                          size_t size);
