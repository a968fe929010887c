// The station and link queries: stations heard (all, recent with a delta cursor, one in detail, in
// emergency, points of interest), a station's APRS track and SNR history, the who-hears-whom link
// map, and the operator's point-of-interest flag; and the "stations" stream that keeps clients'
// station views current. Handlers run on the control server thread and only read the station
// database (set_poi writes one flag); the stream event is built on whichever thread heard the
// station. Texts returned are the caller's.
#pragma once

#include <string>

struct command_registry;
struct link_record;
struct station_record;
struct udp_server;

// Returns the result of its last command_registry_add.
int cmd_stations_register(command_registry *r);

// The "stations" stream event of one row: "type":"event","stream":"stations", the station's brief
// members, then "via_member" when via is not empty (a row another cluster member reported).
// Empty when it cannot be built.
std::string stations_event_json(const station_record *rec, const char *via);
// Publishes that event; nothing without a server or a row.
void stations_stream_publish(udp_server *s, const station_record *rec);
// Publishes a link row another cluster member reported on the "links" stream: the members
// get_links answers, then "via_member". Nothing without a server or a row.
void links_stream_publish_via(udp_server *s, const link_record *row, const char *via);
