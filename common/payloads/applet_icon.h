// Applet icon texts: a small drawing language (version word, up to 8 colours, up to 64 shapes
// on a 64 x 64 grid) that an applet assigns to applet.icon in main.lua. Finds the text in a
// Lua source, checks it with exact codes and operator texts, and renders it into RGBA pixels
// with supersampling. Used by the client, the applet lint and packer, and the daemon's applet
// catalog, on any thread; the caller owns every record and buffer.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t APPLET_ICON_MAX_TEXT = 1024;
constexpr int APPLET_ICON_MAX_COLORS = 8;
constexpr int APPLET_ICON_MAX_SHAPES = 64;
constexpr int APPLET_ICON_MAX_LISTS = 64;
constexpr int APPLET_ICON_MAX_POINTS = 512;
constexpr uint8_t APPLET_ICON_CALLER_COLOR = 8;  // the colour "t"
constexpr uint8_t APPLET_ICON_NO_COLOR = 255;

// Check results, in the order the checks run.
enum applet_icon_result {
    ICON_OK = 0,
    ICON_EMPTY = 1,
    ICON_TOO_LONG = 2,
    ICON_CHAR = 3,
    ICON_VERSION = 4,
    ICON_COLORS = 5,
    ICON_HEX = 6,
    ICON_COLOR_REF = 7,
    ICON_OP = 8,
    ICON_ARGS = 9,
    ICON_COORD = 10,
    ICON_ZERO = 11,
    ICON_POINTS = 12,
    ICON_OPS = 13,
    ICON_LIMIT = 14,
    ICON_NOTHING = 15,
};

struct applet_icon_shape {
    char op;         // B R r C c E e A P p L
    uint8_t color;   // 0-7, or APPLET_ICON_CALLER_COLOR
    uint8_t color2;  // B's border colour, or APPLET_ICON_NO_COLOR
    uint8_t width;   // stroke width, 0 for filled shapes
    uint8_t v[6];    // the shape's numbers in the order written
    uint16_t first_list;
    uint16_t list_count;
};

struct applet_icon_list {
    uint16_t first_point;
    uint16_t count;
};

struct applet_icon_point {
    uint8_t x, y;
};

struct applet_icon {
    int color_count;
    uint8_t colors[APPLET_ICON_MAX_COLORS][3];
    int shape_count;
    applet_icon_shape shapes[APPLET_ICON_MAX_SHAPES];
    int list_count;
    applet_icon_list lists[APPLET_ICON_MAX_LISTS];
    int point_count;
    applet_icon_point points[APPLET_ICON_MAX_POINTS];
};

// The value of one digit of the icon alphabet (0-9 A-Z a-z + /), or -1.
int applet_icon_digit(char c);
// 0 when no line in the first 16384 bytes assigns applet.icon; 1 with the quoted text copied
// out; 2 when such a line exists but its value cannot be taken. *line is the line (from 1)
// for 1 and 2, else 0.
int applet_icon_find(const char *lua, size_t len, char *out, size_t cap, int *line);
// The check result; *pos the offending character (ICON_CHAR) or word start, else 0. icon
// (optional) is cleared and filled as far as parsing went.
int applet_icon_parse(const char *text, applet_icon *icon, size_t *pos);
bool applet_icon_ok(const char *text);
const char *applet_icon_err_word(int code);
const char *applet_icon_err_text(int code);
// Renders size x size RGBA pixels (rows from the top); 1, or 0 for a missing icon or output,
// a size outside 1-256 or no memory (the output is then untouched).
int applet_icon_render(const applet_icon *icon, int size, uint32_t caller_rgb, uint8_t *rgba);
