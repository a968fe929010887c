#include "daemon/stationdb/station_schema.h"

#include <sqlite3.h>

#include "common/zevra_constants.h"

// Every statement is idempotent so that opening a file any number of times leaves it alone.
const char *const STATION_SCHEMA_DDL = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys=ON;

CREATE TABLE IF NOT EXISTS local (
  id INTEGER PRIMARY KEY CHECK (id=1),
  schema_version INTEGER NOT NULL,
  callsign TEXT,
  grid TEXT,
  band TEXT,
  dial_hz INTEGER,
  zevra_channel INTEGER,
  sw_version TEXT,
  platform_os TEXT,
  platform_arch TEXT,
  platform_device TEXT,
  antenna TEXT,
  tx_power_w REAL,
  boot_ms INTEGER,
  rec_decode_events INTEGER DEFAULT 0,
  rec_log_level INTEGER DEFAULT 2,
  uplink_traffic INTEGER DEFAULT 1
);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT
);

CREATE TABLE IF NOT EXISTS markers (
  account TEXT NOT NULL,
  key TEXT NOT NULL,
  value INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  PRIMARY KEY (account, key)
);

CREATE TABLE IF NOT EXISTS counters (
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS stations (
  callsign TEXT PRIMARY KEY,
  grid TEXT,
  lat REAL,
  lon REAL,
  alt_m INTEGER,
  course_deg INTEGER,
  speed_kph INTEGER,
  pos_source INTEGER,
  pos_valid INTEGER,
  pos_ts INTEGER,
  batt_pct INTEGER,
  temp_c INTEGER,
  signal_bars INTEGER,
  telem_valid INTEGER,
  telem_ts INTEGER,
  status TEXT,
  status_ts INTEGER,
  snr_last REAL,
  snr_min REAL,
  snr_max REAL,
  snr_est REAL,
  first_heard INTEGER,
  last_heard INTEGER,
  frames_heard INTEGER DEFAULT 0,
  track_count INTEGER DEFAULT 0,
  is_emergency INTEGER DEFAULT 0,
  is_poi INTEGER DEFAULT 0,
  poi_label TEXT,
  caps_inet INTEGER NOT NULL DEFAULT 0,
  caps_inet_ts INTEGER NOT NULL DEFAULT 0,
  fm_caps INTEGER NOT NULL DEFAULT 0,
  band TEXT,
  dial_hz INTEGER,
  zevra_channel INTEGER,
  profile TEXT,
  sw_version TEXT,
  supported_bands TEXT,
  relay_capable INTEGER,
  operator_present INTEGER,
  emergency_capable INTEGER,
  platform_os TEXT,
  platform_arch TEXT,
  platform_device TEXT,
  antenna TEXT,
  tx_power_w REAL,
  max_bulk_rate INTEGER,
  heard_group INTEGER NOT NULL DEFAULT 0,
  heard_group_prev INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY,
  content_id BLOB,
  crc16 INTEGER,
  orig_cs TEXT,
  orig_crc16 INTEGER,
  sender TEXT,
  receiver TEXT,
  kind INTEGER,
  is_emergency INTEGER DEFAULT 0,
  length INTEGER,
  body BLOB,
  complete INTEGER,
  first_heard_ms INTEGER,
  last_heard_ms INTEGER,
  band TEXT,
  dial_hz INTEGER,
  zevra_channel INTEGER,
  profile TEXT,
  emerg_seq INTEGER,
  emerg_lat REAL,
  emerg_lon REAL,
  emerg_nature INTEGER,
  emerg_severity INTEGER,
  emerg_pob INTEGER,
  emerg_identity TEXT,
  emerg_detail TEXT,
  emerg_env INTEGER,
  emerg_via TEXT,
  emerg_ack_by TEXT,
  emerg_ack_contact TEXT,
  emerg_ack_ms INTEGER,
  emerg_pos_source INTEGER,
  emerg_pos_uncertainty INTEGER,
  emerg_mobility INTEGER,
  emerg_incident_age INTEGER,
  emerg_call_kind INTEGER NOT NULL CHECK (emerg_call_kind BETWEEN 0 AND 3),
  emerg_clear_ms INTEGER NOT NULL DEFAULT 0,
  emerg_reopen_ms INTEGER NOT NULL DEFAULT 0,
  mine INTEGER NOT NULL DEFAULT 0,
  outbox_id INTEGER,
  own_state INTEGER,
  own_tries INTEGER NOT NULL DEFAULT 0,
  own_gone INTEGER NOT NULL DEFAULT 0,
  author TEXT,
  own_end INTEGER NOT NULL DEFAULT 0,
  snr_db REAL,
  tick INTEGER,
  written_ms INTEGER
);
CREATE INDEX IF NOT EXISTS idx_messages_content ON messages(content_id);
CREATE INDEX IF NOT EXISTS idx_messages_emerg ON messages(is_emergency);
CREATE INDEX IF NOT EXISTS idx_messages_crc16 ON messages(crc16);
CREATE INDEX IF NOT EXISTS idx_messages_heard ON messages(last_heard_ms);

CREATE TABLE IF NOT EXISTS relay_routes (
  dest_cs TEXT NOT NULL,
  via_cs TEXT NOT NULL,
  uses INTEGER NOT NULL DEFAULT 1,
  first_used_ms INTEGER NOT NULL,
  last_used_ms INTEGER NOT NULL,
  UNIQUE(dest_cs, via_cs)
);
CREATE INDEX IF NOT EXISTS idx_relay_routes_dest ON relay_routes(dest_cs);

CREATE TABLE IF NOT EXISTS relay_pending (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  role INTEGER NOT NULL,
  crc16 INTEGER NOT NULL,
  peer_cs TEXT NOT NULL,
  dest_cs TEXT,
  tx_id INTEGER,
  status INTEGER,
  deadline_ms INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  body_len INTEGER NOT NULL DEFAULT 0,
  body_fp INTEGER NOT NULL DEFAULT 0,
  heard_ms INTEGER NOT NULL DEFAULT 0,
  heard_spent INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_relay_pending_crc ON relay_pending(crc16);
CREATE INDEX IF NOT EXISTS idx_relay_pending_peer ON relay_pending(role, peer_cs);

CREATE TABLE IF NOT EXISTS aprs (
  id INTEGER PRIMARY KEY,
  station TEXT,
  lat REAL,
  lon REAL,
  symbol TEXT,
  course_deg INTEGER,
  speed_kph INTEGER,
  comment TEXT,
  band TEXT,
  dial_hz INTEGER,
  ts INTEGER
);

CREATE TABLE IF NOT EXISTS links (
  reporter TEXT NOT NULL,
  subject TEXT NOT NULL,
  strong INTEGER NOT NULL,
  snr_db INTEGER,
  subject_age_s INTEGER,
  reported_at INTEGER NOT NULL,
  inferred INTEGER NOT NULL DEFAULT 0,
  caps_inet INTEGER NOT NULL DEFAULT 0,
  other_radio INTEGER NOT NULL DEFAULT 0,
  said_heard_at INTEGER,
  said_at INTEGER,
  advert_at INTEGER,
  PRIMARY KEY (reporter, subject)
);
CREATE INDEX IF NOT EXISTS idx_links_subject ON links(subject);

CREATE TABLE IF NOT EXISTS uplink_outbox (
  id INTEGER PRIMARY KEY,
  kind INTEGER,
  ref_id INTEGER,
  payload BLOB,
  state INTEGER,
  created_ms INTEGER,
  updated_ms INTEGER,
  attempts INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS outbox (
  id INTEGER PRIMARY KEY,
  client_msg_id TEXT,
  dst TEXT NOT NULL,
  cap_rate INTEGER NOT NULL,
  body BLOB NOT NULL,
  state INTEGER NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT,
  kind INTEGER NOT NULL DEFAULT 0,
  is_relay INTEGER NOT NULL DEFAULT 0,
  bundle_of INTEGER NOT NULL DEFAULT 0,
  origin_member TEXT NOT NULL DEFAULT '',
  origin_id INTEGER NOT NULL DEFAULT 0,
  mirrored INTEGER NOT NULL DEFAULT 0,
  xfer_member TEXT NOT NULL DEFAULT '',
  tick INTEGER NOT NULL DEFAULT -1,
  aired_crc16 INTEGER NOT NULL DEFAULT -1
);
CREATE INDEX IF NOT EXISTS idx_outbox_state ON outbox(state);

CREATE TABLE IF NOT EXISTS decode_events (
  id INTEGER PRIMARY KEY,
  ts INTEGER,
  channel INTEGER,
  modem INTEGER,
  result INTEGER,
  snr REAL,
  freq_offset_hz REAL,
  ldpc_iters INTEGER,
  frame_index INTEGER,
  sender TEXT
);

CREATE TABLE IF NOT EXISTS snr_history (
  id INTEGER PRIMARY KEY,
  callsign TEXT NOT NULL,
  ts_ms INTEGER NOT NULL,
  snr REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_snr_history_cs ON snr_history(callsign, ts_ms);

CREATE TABLE IF NOT EXISTS notes (
  id INTEGER PRIMARY KEY,
  target_kind INTEGER NOT NULL,
  target_key TEXT NOT NULL,
  body TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_notes_target ON notes(target_kind, target_key);

CREATE TABLE IF NOT EXISTS friends (
  owner_cs TEXT NOT NULL,
  seq INTEGER NOT NULL,
  callsign TEXT NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  alert_level INTEGER NOT NULL DEFAULT 1,
  PRIMARY KEY (owner_cs, callsign)
);
CREATE INDEX IF NOT EXISTS idx_friends_owner ON friends(owner_cs, seq);

CREATE TABLE IF NOT EXISTS beacons (
  owner_cs TEXT NOT NULL,
  seq INTEGER NOT NULL,
  label TEXT NOT NULL DEFAULT '',
  dst TEXT NOT NULL DEFAULT ')SQL" CALLSIGN_BROADCAST R"SQL(',
  body TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (owner_cs, seq)
);
CREATE INDEX IF NOT EXISTS idx_beacons_owner ON beacons(owner_cs, seq);

CREATE TABLE IF NOT EXISTS qso_log (
  owner_cs TEXT NOT NULL,
  qso_id INTEGER NOT NULL,
  qso_ms INTEGER NOT NULL DEFAULT 0,
  callsign TEXT NOT NULL DEFAULT '',
  grid TEXT NOT NULL DEFAULT '',
  freq_mhz REAL NOT NULL DEFAULT 0,
  mode TEXT NOT NULL DEFAULT '',
  rst_sent TEXT NOT NULL DEFAULT '',
  rst_rcvd TEXT NOT NULL DEFAULT '',
  comment TEXT NOT NULL DEFAULT '',
  created_ms INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (owner_cs, qso_id)
);
-- Pages of the log come newest first with the id breaking ties: the index holds both, so a page
-- far down a long log needs no sort (an index of the first layout is replaced).
DROP INDEX IF EXISTS idx_qso_owner;
CREATE INDEX IF NOT EXISTS idx_qso_owner_page ON qso_log(owner_cs, qso_ms DESC, qso_id DESC);

CREATE TABLE IF NOT EXISTS map_objects (
  owner_cs TEXT NOT NULL,
  obj_id INTEGER NOT NULL,
  kind INTEGER NOT NULL DEFAULT 0,
  lat REAL NOT NULL DEFAULT 0,
  lon REAL NOT NULL DEFAULT 0,
  label TEXT NOT NULL DEFAULT '',
  notes TEXT NOT NULL DEFAULT '',
  grp TEXT NOT NULL DEFAULT '',
  placed_by TEXT NOT NULL DEFAULT '',
  symbol TEXT NOT NULL DEFAULT '*',
  color INTEGER NOT NULL DEFAULT 0,
  created_ms INTEGER NOT NULL DEFAULT 0,
  updated_ms INTEGER NOT NULL DEFAULT 0,
  expiry_ms INTEGER NOT NULL DEFAULT 0,
  radius_m REAL NOT NULL DEFAULT 0,
  PRIMARY KEY (owner_cs, obj_id)
);
CREATE INDEX IF NOT EXISTS idx_mapobj_owner ON map_objects(owner_cs, obj_id);

CREATE TABLE IF NOT EXISTS overlay_objects (
  origin_cs TEXT NOT NULL,
  obj_id INTEGER NOT NULL,
  shape INTEGER DEFAULT 0,
  lat REAL,
  lon REAL,
  label TEXT,
  comment TEXT,
  symbol TEXT DEFAULT '*',
  color INTEGER DEFAULT 0,
  radius_m REAL DEFAULT 0,
  bearing_deg REAL DEFAULT 0,
  range_km REAL DEFAULT 0,
  filled INTEGER DEFAULT 0,
  has_motion INTEGER DEFAULT 0,
  course_deg INTEGER DEFAULT 0,
  speed_kph INTEGER DEFAULT 0,
  rings INTEGER DEFAULT 0,
  grp TEXT,
  geometry TEXT,
  heard_ms INTEGER,
  via TEXT,
  tick INTEGER,
  placed_ms INTEGER,
  deleted INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (origin_cs, obj_id)
);
CREATE INDEX IF NOT EXISTS idx_overlay_origin ON overlay_objects(origin_cs);

CREATE TABLE IF NOT EXISTS mail (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_ms INTEGER NOT NULL,
  sender_cs TEXT NOT NULL,
  addressee_cs TEXT NOT NULL,
  crc16 INTEGER,
  orig_cs TEXT,
  orig_crc16 INTEGER,
  version INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  to_list_json TEXT NOT NULL DEFAULT '[]',
  cc_list_json TEXT NOT NULL DEFAULT '[]',
  in_reply_to_crc16 INTEGER,
  from_display TEXT,
  author TEXT,
  position TEXT,
  subject TEXT,
  body BLOB,
  body_len INTEGER NOT NULL DEFAULT 0,
  payload BLOB,
  attachment_count INTEGER NOT NULL DEFAULT 0,
  zevra_channel INTEGER NOT NULL,
  profile TEXT,
  dial_hz INTEGER,
  read INTEGER NOT NULL DEFAULT 0,
  folder TEXT NOT NULL DEFAULT 'inbox',
  rx_via_inet INTEGER NOT NULL DEFAULT 0,
  written_ms INTEGER NOT NULL DEFAULT 0,
  cms_synced INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_mail_crc16 ON mail(crc16);
CREATE INDEX IF NOT EXISTS idx_mail_received ON mail(received_ms DESC);

CREATE TABLE IF NOT EXISTS mail_attachment (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  mail_id INTEGER NOT NULL REFERENCES mail(id) ON DELETE CASCADE,
  idx INTEGER NOT NULL,
  name TEXT NOT NULL,
  mime_code INTEGER NOT NULL,
  data BLOB NOT NULL,
  data_len INTEGER NOT NULL,
  UNIQUE(mail_id, idx)
);
CREATE INDEX IF NOT EXISTS idx_mail_att_lookup ON mail_attachment(mail_id, idx);

CREATE TABLE IF NOT EXISTS mail_held (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recipient_cs TEXT NOT NULL,
  sender_cs TEXT NOT NULL,
  crc16 INTEGER NOT NULL,
  net_name TEXT NOT NULL DEFAULT '',
  how TEXT NOT NULL DEFAULT '',
  state INTEGER NOT NULL DEFAULT 0,
  held_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL,
  tx_id INTEGER NOT NULL DEFAULT 0,
  deposit_gw TEXT NOT NULL DEFAULT '',
  close_owed INTEGER NOT NULL DEFAULT 0,
  aired INTEGER NOT NULL DEFAULT 0,
  UNIQUE(recipient_cs, sender_cs, crc16)
);

CREATE TABLE IF NOT EXISTS mail_avail_heard (
  gateway_cs TEXT PRIMARY KEY,
  unread INTEGER NOT NULL,
  units INTEGER NOT NULL,
  heard_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS crypto_psk (
  key_id INTEGER PRIMARY KEY,
  key_blob BLOB NOT NULL,
  label TEXT,
  added_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS peer_certs (
  callsign TEXT PRIMARY KEY,
  der BLOB NOT NULL,
  added_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS cluster_members (
  member_id TEXT PRIMARY KEY,
  label TEXT NOT NULL DEFAULT '',
  host TEXT NOT NULL DEFAULT '',
  port INTEGER NOT NULL DEFAULT 0,
  pubkey TEXT NOT NULL DEFAULT '',
  added_ms INTEGER NOT NULL DEFAULT 0,
  last_seen_ms INTEGER NOT NULL DEFAULT 0,
  profile TEXT NOT NULL DEFAULT '',
  dial_hz INTEGER NOT NULL DEFAULT 0,
  gw INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS cluster_journal (
  origin TEXT NOT NULL,
  seq INTEGER NOT NULL,
  ts_ms INTEGER NOT NULL,
  stored_ms INTEGER NOT NULL,
  kind TEXT NOT NULL,
  detail TEXT NOT NULL,
  PRIMARY KEY (origin, seq)
);

CREATE TABLE IF NOT EXISTS cluster_stations (
  callsign TEXT NOT NULL,
  via_member TEXT NOT NULL,
  grid TEXT,
  lat REAL,
  lon REAL,
  alt_m INTEGER,
  course_deg INTEGER,
  speed_kph INTEGER,
  pos_source INTEGER,
  pos_valid INTEGER,
  pos_ts INTEGER,
  batt_pct INTEGER,
  temp_c INTEGER,
  signal_bars INTEGER,
  telem_valid INTEGER,
  telem_ts INTEGER,
  status TEXT,
  status_ts INTEGER,
  snr_last REAL,
  snr_min REAL,
  snr_max REAL,
  first_heard INTEGER,
  last_heard INTEGER,
  frames_heard INTEGER DEFAULT 0,
  is_emergency INTEGER DEFAULT 0,
  caps_inet INTEGER NOT NULL DEFAULT 0,
  caps_inet_ts INTEGER NOT NULL DEFAULT 0,
  fm_caps INTEGER NOT NULL DEFAULT 0,
  profile TEXT,
  dial_hz INTEGER,
  PRIMARY KEY (callsign, via_member)
);

CREATE TABLE IF NOT EXISTS cluster_links (
  reporter TEXT NOT NULL,
  subject TEXT NOT NULL,
  via_member TEXT NOT NULL,
  strong INTEGER NOT NULL,
  snr_db INTEGER,
  subject_age_s INTEGER,
  reported_at INTEGER NOT NULL,
  inferred INTEGER NOT NULL DEFAULT 0,
  caps_inet INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (reporter, subject, via_member)
);

CREATE VIEW IF NOT EXISTS contacts AS SELECT sender, receiver, COUNT(*) AS n, MAX(last_heard_ms) AS last_ms  FROM messages WHERE mine = 0 AND sender IS NOT NULL AND receiver IS NOT NULL  GROUP BY sender, receiver;
)SQL";

// CREATE TABLE IF NOT EXISTS leaves an existing table's columns alone, so a column added to the
// main script reaches an older file through an entry here. SQLite has no IF NOT EXISTS for ADD
// COLUMN: on a file just made by the main script the first entry fails, because stations already
// has profile. Since station_schema_exec stops at the first failure, these statements joined into
// one script would end there; as separate strings, one entry's failure leaves the next free to
// run. Added NOT NULL columns carry a non-null default, which SQLite demands and which existing
// rows then show.
const char *const station_schema_alters[] = {
    "ALTER TABLE stations ADD COLUMN profile TEXT;",
    "ALTER TABLE mail ADD COLUMN rx_via_inet INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE mail ADD COLUMN written_ms INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE mail ADD COLUMN cms_synced INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE messages ADD COLUMN profile TEXT;",
    "ALTER TABLE messages ADD COLUMN mine INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE messages ADD COLUMN outbox_id INTEGER;",
    "ALTER TABLE messages ADD COLUMN own_state INTEGER;",
    "ALTER TABLE messages ADD COLUMN own_tries INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE messages ADD COLUMN own_gone INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE messages ADD COLUMN author TEXT;",
    "ALTER TABLE messages ADD COLUMN snr_db REAL;",
    "ALTER TABLE messages ADD COLUMN own_end INTEGER NOT NULL DEFAULT 0;",
    "CREATE INDEX IF NOT EXISTS idx_messages_outbox ON messages(outbox_id);",
    "ALTER TABLE messages ADD COLUMN tick INTEGER;",
    "ALTER TABLE messages ADD COLUMN written_ms INTEGER;",
    "ALTER TABLE overlay_objects ADD COLUMN tick INTEGER;",
    "ALTER TABLE overlay_objects ADD COLUMN placed_ms INTEGER;",
    "ALTER TABLE overlay_objects ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN tick INTEGER NOT NULL DEFAULT -1;",
    "ALTER TABLE outbox ADD COLUMN aired_crc16 INTEGER NOT NULL DEFAULT -1;",
    "ALTER TABLE mail_held ADD COLUMN aired INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE messages ADD COLUMN emerg_clear_ms INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE messages ADD COLUMN emerg_reopen_ms INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE mail ADD COLUMN profile TEXT;",
    "ALTER TABLE mail ADD COLUMN dial_hz INTEGER;",
    "ALTER TABLE stations ADD COLUMN fm_caps INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE mail ADD COLUMN author TEXT;",
    "ALTER TABLE mail ADD COLUMN position TEXT;",
    "ALTER TABLE outbox ADD COLUMN origin_member TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE outbox ADD COLUMN origin_id INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN mirrored INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN xfer_member TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE cluster_members ADD COLUMN gw INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE links ADD COLUMN said_heard_at INTEGER;",
    "ALTER TABLE links ADD COLUMN said_at INTEGER;",
    "ALTER TABLE links ADD COLUMN advert_at INTEGER;",
    "ALTER TABLE outbox ADD COLUMN bundle_of INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN escrow_member TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE outbox ADD COLUMN escrow_released INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE links ADD COLUMN other_radio INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN cms_copy INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN pickup_delivery INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN via TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE outbox ADD COLUMN via_role TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE outbox ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0;",
    "CREATE TABLE IF NOT EXISTS cluster_shadow ("
    " origin_member TEXT NOT NULL,"
    " origin_id INTEGER NOT NULL,"
    " client_msg_id TEXT,"
    " dst TEXT NOT NULL DEFAULT '',"
    " cap_rate INTEGER NOT NULL DEFAULT 0,"
    " kind INTEGER NOT NULL DEFAULT 0,"
    " created_ms INTEGER NOT NULL,"
    " body BLOB NOT NULL,"
    " PRIMARY KEY (origin_member, origin_id));",
    "ALTER TABLE stations ADD COLUMN snr_est REAL;",
    "ALTER TABLE relay_pending ADD COLUMN body_len INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE relay_pending ADD COLUMN body_fp INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE relay_pending ADD COLUMN heard_ms INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE relay_pending ADD COLUMN heard_spent INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE stations ADD COLUMN heard_group INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE stations ADD COLUMN heard_group_prev INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE outbox ADD COLUMN author TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE notes ADD COLUMN author TEXT NOT NULL DEFAULT '';",
    "ALTER TABLE outbox ADD COLUMN transport TEXT NOT NULL DEFAULT '';",
};
// The header declares the array without a size, so sizeof works on it just here, where the
// initializer is visible, and other sources need this count to bound their loop. With 8-byte
// pointers the division is 456 / 8 = 57. A const at namespace scope is private to its source file
// by default in C++; the extern declarations in the included header are what let other sources
// link to this count and to the scripts.
const size_t station_schema_alter_count = sizeof station_schema_alters / sizeof station_schema_alters[0];
// Stops the build when the number of entries changes without this figure being changed too. That
// also catches a lost comma, since the compiler joins neighbouring string literals: two ALTER
// statements would become one entry and the count would drop to 56. The same joining is used on
// purpose for cluster_shadow, whose ten literals make a single entry. Some things exist only
// through the list, such as that table, the index on messages(outbox_id), and the via and
// transport columns of outbox, so a newly created file needs the list as well. The index entry has
// to come after the one that adds outbox_id.
static_assert(sizeof station_schema_alters / sizeof station_schema_alters[0] == 57,
              "the column additions are 57 statements");

// Acknowledgement codes are keyed by row and attempt, so a row tried three times can hold three
// codes, and the index on code finds the row and attempt from a code alone. The row_id column has
// no REFERENCES clause, so SQLite deletes no acknowledgement along with a chat row; AUTOINCREMENT
// keeps a deleted chat id from being handed out again. The index on board and id returns one
// board's rows in id order without a sort. Neither seq nor its index is unique, so SQLite accepts
// duplicates. An insert must supply seq, board, kind, text, raw, rx_ms and state, which are NOT
// NULL without a default.
const char *const MESHCORE_CHAT_DDL = R"SQL(
CREATE TABLE IF NOT EXISTS meshcore_chat (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  seq INTEGER NOT NULL,
  board TEXT NOT NULL,
  kind TEXT NOT NULL,
  channel_secret TEXT,
  channel_name TEXT,
  channel_slot INTEGER,
  contact TEXT,
  contact_is_prefix INTEGER NOT NULL DEFAULT 0,
  sender_name TEXT NOT NULL DEFAULT '',
  text TEXT NOT NULL,
  raw TEXT NOT NULL,
  sender_time INTEGER,
  rx_ms INTEGER NOT NULL,
  snr_q4 INTEGER,
  path_len INTEGER,
  mine INTEGER NOT NULL DEFAULT 0,
  state TEXT NOT NULL,
  attempt INTEGER NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  error TEXT NOT NULL DEFAULT '',
  phase INTEGER NOT NULL DEFAULT 0,
  flood_attempts INTEGER NOT NULL DEFAULT 0,
  flood INTEGER NOT NULL DEFAULT 0,
  refused INTEGER NOT NULL DEFAULT 0,
  paused INTEGER NOT NULL DEFAULT 0,
  deadline_ms INTEGER NOT NULL DEFAULT 0,
  remaining_ms INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS meshcore_chat_seq ON meshcore_chat(seq);
CREATE INDEX IF NOT EXISTS meshcore_chat_open ON meshcore_chat(mine, state);
CREATE INDEX IF NOT EXISTS meshcore_chat_board ON meshcore_chat(board, id);

CREATE TABLE IF NOT EXISTS meshcore_chat_acks (
  row_id INTEGER NOT NULL,
  attempt INTEGER NOT NULL,
  code INTEGER NOT NULL,
  PRIMARY KEY (row_id, attempt)
);
CREATE INDEX IF NOT EXISTS meshcore_chat_acks_code ON meshcore_chat_acks(code);

CREATE TABLE IF NOT EXISTS meshcore_chat_meta (
  key TEXT PRIMARY KEY,
  value TEXT
);
)SQL";

// A fetched result is stored once for each pair of source_id and params_hash, while inet_query may
// hold many rows with the same pair: two queries on nws_obs with equal hashes match one
// source_data row. The inet_query_cell index covers the lookup from that pair back to the queries.
// No foreign key ties the three tables together, so deleting a source leaves its data and queries
// in place. Seed rows that do not name the enabled column, such as wttr_now, take the default of 1
// from here.
const char *const INET_SOURCES_DDL = R"SQL(
CREATE TABLE IF NOT EXISTS source_def (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  output_kind TEXT NOT NULL,
  url_template TEXT NOT NULL,
  http_method TEXT NOT NULL DEFAULT 'GET',
  headers_json TEXT,
  params_json TEXT,
  extractor_json TEXT NOT NULL,
  refresh_s INTEGER NOT NULL DEFAULT 600,
  origin TEXT NOT NULL DEFAULT 'local',
  catalog_version INTEGER,
  min_binary_ver TEXT,
  enabled INTEGER NOT NULL DEFAULT 1,
  api_key TEXT,
  updated_ms INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS source_data (
  source_id TEXT NOT NULL,
  params_hash TEXT NOT NULL,
  params_json TEXT NOT NULL,
  fetched_ms INTEGER NOT NULL DEFAULT 0,
  etag TEXT,
  last_status INTEGER NOT NULL DEFAULT 0,
  payload_json TEXT,
  last_error TEXT,
  PRIMARY KEY (source_id, params_hash)
);

CREATE TABLE IF NOT EXISTS inet_query (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL,
  params_json TEXT NOT NULL,
  params_hash TEXT NOT NULL,
  output_kind TEXT NOT NULL,
  label TEXT,
  mode TEXT NOT NULL,
  requestor TEXT,
  freshness_max_s INTEGER,
  expires_at_ms INTEGER,
  enabled INTEGER NOT NULL DEFAULT 1,
  last_source TEXT,
  last_status INTEGER NOT NULL DEFAULT 0,
  last_fetched_ms INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  ota_session INTEGER,
  transport TEXT NOT NULL DEFAULT 'inet',
  created_ms INTEGER NOT NULL,
  updated_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS inet_query_kind ON inet_query(output_kind, enabled);
CREATE INDEX IF NOT EXISTS inet_query_cell ON inet_query(source_id, params_hash);
)SQL";

// Built-in sources. Existing rows are never overwritten; rows still marked "bundled" are
// raised to the current catalog version afterwards. The project server's address appears in
// the four project rows and in the User-Agent product comment of the weather rows.
const char *const INET_SOURCES_SEED = R"SQL(
INSERT OR IGNORE INTO source_def(id,name,output_kind,url_template,http_method,headers_json,params_json,extractor_json,refresh_s,origin,catalog_version,updated_ms)
VALUES('nws_obs','NWS current observations','weather_obs',
 'https://api.weather.gov/stations/{station_id}/observations/latest','GET',
 '{"User-Agent":"Zevra/0.1 (+https://zevra.org)","Accept":"application/geo+json"}',
 '{"station_id":""}',
 '{"type":"jsonpath","fields":{"lat":"$.geometry.coordinates[1]","lon":"$.geometry.coordinates[0]","temp_c":"$.properties.temperature.value","pres_pa":"$.properties.barometricPressure.value","wind_speed_mps":"$.properties.windSpeed.value","wind_dir_deg":"$.properties.windDirection.value","valid_iso":"$.properties.timestamp"}}',
 600,'bundled',1,@now_ms);
INSERT OR IGNORE INTO source_def(id,name,output_kind,url_template,http_method,headers_json,params_json,extractor_json,refresh_s,origin,catalog_version,updated_ms)
VALUES('wttr_now','wttr.in current weather (lat/lon native)','weather_obs',
 'https://wttr.in/{lat},{lon}?format=j1','GET',
 '{"User-Agent":"Zevra/0.1 (+https://zevra.org)","Accept":"application/json"}',
 '{"lat":"","lon":""}',
 '{"type":"jsonpath","fields":{"lat":"$.nearest_area[0].latitude","lon":"$.nearest_area[0].longitude","location":"$.nearest_area[0].areaName[0].value","temp_c":"$.current_condition[0].temp_C","humidity_pct":"$.current_condition[0].humidity","wind_speed_kmph":"$.current_condition[0].windspeedKmph","wind_dir_deg":"$.current_condition[0].winddirDegree","pres_mb":"$.current_condition[0].pressure","description":"$.current_condition[0].weatherDesc[0].value","valid_time":"$.current_condition[0].observation_time"}}',
 1800,'bundled',1,@now_ms);
INSERT OR IGNORE INTO source_def(id,name,output_kind,url_template,http_method,headers_json,params_json,extractor_json,refresh_s,origin,catalog_version,enabled,updated_ms)
VALUES('zevra_mappacks','Zevra map packs','map_packs',
 'https://zevra.org/mappacks/manifest.json','GET',
 '{"Accept":"application/json"}','{}',
 '{"type":"jsonpath","fields":{"generated":"$.generated","license_name":"$.license_name"}}',
 3600,'bundled',2,1,@now_ms);
INSERT OR IGNORE INTO source_def(id,name,output_kind,url_template,http_method,headers_json,params_json,extractor_json,refresh_s,origin,catalog_version,enabled,updated_ms)
VALUES('zevra_applets','Zevra applets','applets',
 'https://zevra.org/applets/manifest.json','GET',
 '{"Accept":"application/json"}','{}',
 '{"type":"jsonpath","fields":{"generated":"$.generated_unix"}}',
 3600,'bundled',2,1,@now_ms);
INSERT OR IGNORE INTO source_def(id,name,output_kind,url_template,http_method,headers_json,params_json,extractor_json,refresh_s,origin,catalog_version,enabled,updated_ms)
VALUES('zevra_forms','Zevra forms','shared_forms',
 'https://zevra.org/forms/manifest.json','GET',
 '{"Accept":"application/json"}','{}',
 '{"type":"jsonpath","fields":{"generated":"$.generated_unix"}}',
 3600,'bundled',1,0,@now_ms);
INSERT OR IGNORE INTO source_def(id,name,output_kind,url_template,http_method,headers_json,params_json,extractor_json,refresh_s,origin,catalog_version,enabled,updated_ms)
VALUES('zevra_rigs','Zevra rig files','rig_files',
 'https://zevra.org/rigs/manifest.json','GET',
 '{"Accept":"application/json"}','{}',
 '{"type":"jsonpath","fields":{"generated":"$.generated_unix"}}',
 3600,'bundled',1,1,@now_ms);
UPDATE source_def SET enabled=1, catalog_version=2, refresh_s=3600
 WHERE id='zevra_applets' AND origin='bundled' AND COALESCE(catalog_version,0)<2;
UPDATE source_def SET enabled=1, catalog_version=2
 WHERE id='zevra_mappacks' AND origin='bundled' AND COALESCE(catalog_version,0)<2;
UPDATE source_def SET refresh_s=3600
 WHERE id IN ('zevra_mappacks','zevra_forms') AND origin='bundled' AND refresh_s=604800;
)SQL";

// Compiles and runs one statement at a time, because a later statement may depend on an earlier
// one: CREATE INDEX does not compile until its table exists. No transaction is opened here, so
// unless the caller has one open, each statement commits by itself and those before a failure stay
// applied. A repeated call starts again from the first statement, which is harmless for the
// scripts above since they skip what is already present. On success *err keeps whatever the caller
// had in it.
bool station_schema_exec(sqlite3 *db, const char *script, int64_t now_ms, std::string *err) {
    // Both pointers are checked before SQLite is touched. The message is a fixed text because
    // without a connection there is no SQLite error to read, and a null script gets the same text.
    // As at the other failure exits, err may be null when the caller wants only the result.
    if (!db || !script) {
        if (err) *err = "no database";
        return false;
    }
    // Marks the start of the part of the script that has not been run yet. The script itself is
    // never copied or changed, so it must stay valid until the function returns.
    const char *p = script;
    // Ends at the script's terminating zero. An empty script therefore runs nothing and counts as
    // success. An entry of the alter list ends right at its semicolon, so one pass is enough; the
    // raw string scripts have a line break after their last semicolon and take one extra pass that
    // finds no statement.
    while (*p) {
        sqlite3_stmt *st = nullptr;
        const char *tail = nullptr;
        // The length of -1 lets SQLite read up to the terminating zero, but it compiles only the
        // first statement and sets tail just behind it. For "A; B;" the first call compiles A and
        // leaves tail at " B;". A syntax error or a missing table shows up here, before the
        // statement has changed anything, and so does an ALTER for a column that is already
        // present. SQLite leaves st null on failure, so this exit has nothing to finalize.
        if (sqlite3_prepare_v2(db, p, -1, &st, &tail) != SQLITE_OK) {
            // The message buffer belongs to the connection and a later call on it may replace the
            // text, so the assignment copies it into the caller's string straight away.
            if (err) *err = sqlite3_errmsg(db);
            return false;
        }
        // The position has to move before the null check below: otherwise a trailing line break
        // would be compiled again and again and the loop would not end. The empty string covers a
        // null tail by making the loop test stop.
        p = tail ? tail : "";
        if (!st) continue;  // white space or a comment between statements
        // SQLite returns 0 when the statement has no parameter of that name, and real indexes
        // start at 1. The lookup is repeated for each statement because bindings belong to one
        // prepared statement. In the seed the INSERT statements contain the parameter and get the
        // time, while the UPDATE statements and the table scripts give 0 and are run unbound.
        int idx = sqlite3_bind_parameter_index(st, "@now_ms");
        // Binding must come before the first step. An unbound parameter counts as NULL, and
        // updated_ms in source_def is NOT NULL, so INSERT OR IGNORE would skip the built-in row
        // without reporting an error.
        if (idx > 0) sqlite3_bind_int64(st, idx, now_ms);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {}
        // Any other code ends the whole script, including SQLITE_BUSY when another connection
        // holds a lock; nothing is retried here. Repeating the seed does not end up in this branch
        // for a known id, because OR IGNORE turns the conflict into a skipped row and the step
        // still finishes with SQLITE_DONE. The seed's UPDATE statements are repeatable too: a
        // bundled zevra_applets row at version 1, or with no version, is raised to 2 and enabled,
        // and on the next run 2 < 2 is false, so a later change to enabled is kept.
        if (rc != SQLITE_DONE) {
            // Read before the finalize call, while the failed step is still the connection's
            // latest result.
            if (err) *err = sqlite3_errmsg(db);
            // Needed on this exit as well: a statement left open would leak and would make a later
            // sqlite3_close refuse with SQLITE_BUSY.
            sqlite3_finalize(st);
            return false;
        }
        // Frees the statement before the next one is compiled, so this function holds at most one
        // at a time and none of its own is left open when a later DROP INDEX or CREATE runs. The
        // result can be ignored because the last step already reported SQLITE_DONE.
        sqlite3_finalize(st);
    }
    // Reached only when the whole text was consumed, so true means that each statement in it ran
    // to its end, not that each one changed something: a CREATE for an existing table or an
    // ignored insert also counts.
    return true;
}
