// The Settings window's page tree: 42 constant rows (a page heading, then its sections), the focus
// keys other parts of the client open a section or page by, which rows are listed (the Advanced
// page only on a development build) and the rows a filter lists. Pure tables and lookups; UI
// thread only where a client state is read.
#pragma once

struct client_state;

enum { ST_ROWS = 42 };

struct st_row {
    const char *label;
    int depth;    // 0 a page heading, 1 a section of the page above
    int section;  // the section id of a depth-1 row, 0 for a heading
};

const st_row *st_row_at(int row);
// The heading row of the page a row lies on (row 0 for a row out of range).
int st_page_of(int row);
// The first row of the section with that id, -1 when none.
int st_row_of_section(int section);
// The first heading row with that label, -1 when none.
int st_page_named(const char *label);
// The row a focus key opens (a section or a whole page), -1 for an unknown key.
int st_focus_row(const char *key);
// Whether the row is listed: every row but the Advanced page's, which lists only when the
// station's release status arrived with an empty build channel (a development build).
bool st_row_shown(const client_state *cs, int row);
// The rows listed for a filter, in tree order, into out (ST_ROWS at most); the count. An empty
// filter lists every shown row. Otherwise a section is listed when its label or its page's label
// holds the filter (ASCII case ignored), after its heading once; headings without one are left out.
int st_filter_rows(const client_state *cs, const char *filter, int *out);
