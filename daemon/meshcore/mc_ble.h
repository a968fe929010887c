// Bluetooth LE boards for the MeshCore link: the checks of addresses and PINs, and the open of a
// board as a byte transport. Any thread.
#pragma once

#include <atomic>
#include <cstddef>

struct mc_transport;

// Six colon-separated hex pairs (either case), or a 36-character 8-4-4-4-12 hex identifier.
bool mc_ble_address_valid(const char *text);
// The address of a "ble:" port with a valid address, copied to out (40 bytes); false otherwise.
bool mc_ble_port_address(const char *port, char *out, size_t size);
// An absent or empty PIN, or exactly six digits.
bool mc_ble_pin_valid(const char *pin);
// True when the board shows the MeshCore companion service, or its name begins "MeshCore-".
bool mc_ble_looks_like_meshcore(const char *name, bool has_service);
// The backend's name, empty when this build has no Bluetooth support.
const char *mc_ble_backend();
// Opens the board as a transport, giving up when keep_going clears; null with a text on failure.
mc_transport *mc_ble_open(const char *address, const char *pin, const std::atomic<bool> *keep_going, char *text,
                          size_t size);
