// The "stations" and "links" stream events of the control server: a station's brief members as
// the lists and the stream show them, and the events published when a station or link row comes
// from the air or from another cluster member. Built on whichever thread heard the row; texts
// returned are the caller's.
#pragma once

#include <string>

class ReplyObject;
struct link_record;
struct station_record;
struct udp_server;

// The brief members of a station, as the lists and the stream show it.
void stations_brief_fields(ReplyObject &o, const station_record &s);
// The "stations" stream event of one row: "type":"event","stream":"stations", the station's brief
// members, then "via_member" when via is not empty (a row another cluster member reported).
// Empty when it cannot be built.
std::string stations_event_json(const station_record *rec, const char *via);
// Publishes that event; nothing without a server or a row.
void stations_stream_publish(udp_server *s, const station_record *rec);
// Publishes a link row another cluster member reported on the "links" stream: the members
// get_links answers, then "via_member". Nothing without a server or a row.
void links_stream_publish_via(udp_server *s, const link_record *row, const char *via);
