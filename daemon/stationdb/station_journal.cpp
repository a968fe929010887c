#include "daemon/stationdb/station_manager_internal.h"

// Until the cluster journal is built there is no origin to journal under: the manager's
// journal origin stays empty and station writers never get here.
void sm_journal_station_locked(station_manager *, const station_record *, bool) {}
