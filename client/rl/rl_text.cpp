// Fonts and text: TrueType faces baked with stb_truetype into one atlas texture per font (the
// glyph metrics kept: advance, offsets, atlas rectangles, base size), fonts from elsewhere baked
// with FreeType the same way, the built-in font made from stb_easy_font's glyphs, drawing and
// measuring, and UTF-8 helpers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <stb_easy_font.h>
#include <stb_truetype.h>

#include "client/rl/rl_internal.h"

namespace {

// Stored as glyphPadding by the bakers here, and DrawTextCodepoint widens its source box by that
// amount. The border keeps a smoothing filter from picking up a neighbouring glyph's pixels.
constexpr int k_padding = 4;     // transparent border around each glyph in the atlas
constexpr int k_line_gap = 2;    // pixels between lines of a text with line breaks
constexpr int k_default_h = 12;  // the built-in font's line height in pixels

Font g_default{};

// Packs the glyph images into one grey+alpha atlas image (the font's rectangles set); takes
// ownership of nothing, the glyph images stay with the font.
bool pack_atlas(Font *f, Image *atlas) {
    // The padded cells' area gives a first guess at the atlas size, with about 30% added for space
    // lost at row ends. For 95 glyphs of 10x12 the cells are 18x20, so area is 34200, the target
    // 44460, and side doubles from 64 to 256.
    long area = 0;
    int widest = 0;
    for (int i = 0; i < f->glyphCount; i++) {
        const int gw = f->glyphs[i].image.width + 2 * k_padding;
        area += long(gw) * (f->glyphs[i].image.height + 2 * k_padding);
        widest = std::max(widest, gw);
    }
    // At least as wide as the widest glyph: a row never runs past the atlas's right edge.
    int side = 64;
    while (long(side) * side < area * 13 / 10 || side < widest) side *= 2;
    // The width is final here; a failed packing pass doubles the height alone, so the atlas may
    // end up taller than wide.
    int w = side, h = side;
    for (;;) {
        int x = 0, y = 0, row_h = 0;
        bool fits = true;
        for (int i = 0; i < f->glyphCount; i++) {
            const int gw = f->glyphs[i].image.width + 2 * k_padding, gh = f->glyphs[i].image.height + 2 * k_padding;
            // A cell that would cross the right edge starts a new row below the tallest cell of
            // the current one. Since w is at least the widest cell, it then fits at x = 0.
            if (x + gw > w) x = 0, y += row_h, row_h = 0;
            if (y + gh > h) {
                fits = false;
                break;
            }
            // The rectangle covers the glyph without its border. Rectangles written by a pass that
            // did not fit are overwritten by the next pass.
            f->recs[i] = Rectangle{float(x + k_padding), float(y + k_padding), float(f->glyphs[i].image.width),
                                   float(f->glyphs[i].image.height)};
            x += gw;
            row_h = std::max(row_h, gh);
        }
        if (fits) break;
        h *= 2;
    }
    // Two bytes a pixel, grey then alpha, zeroed so that the borders and unused space stay
    // transparent.
    auto *px = static_cast<unsigned char *>(std::calloc(size_t(w) * h, 2));
    if (!px) return false;
    // Grey is white everywhere and the shape lives in alpha alone, so the tint sets the colour and
    // filtered edges do not blend towards black.
    for (size_t i = 0; i < size_t(w) * h; i++) px[i * 2] = 255;
    for (int i = 0; i < f->glyphCount; i++) {
        const Image &g = f->glyphs[i].image;
        const auto *src = static_cast<const unsigned char *>(g.data);
        // A glyph without pixels keeps its rectangle, which stays transparent.
        if (!src) continue;
        const int ox = int(f->recs[i].x), oy = int(f->recs[i].y);
        for (int yy = 0; yy < g.height; yy++)
            for (int xx = 0; xx < g.width; xx++) px[(size_t(oy + yy) * w + ox + xx) * 2 + 1] = src[yy * g.width + xx];
    }
    *atlas = Image{px, w, h, 1, PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA};
    return true;
}

// The atlas packed and made a texture.
bool bake_atlas(Font *f) {
    // On failure the glyph arrays are left in place for the caller to free. The atlas image is
    // needed only until the texture is made.
    Image atlas{};
    if (!pack_atlas(f, &atlas)) return false;
    f->texture = LoadTextureFromImage(atlas);
    UnloadImage(atlas);
    return f->texture.id != 0;
}

// Works on a partly filled font too: alloc_glyphs zeroes the entries, so images not yet made are
// null and freeing them does nothing. Clearing the pointers makes a second call on the same Font
// harmless, but other copies of that Font still hold the old addresses.
void free_glyphs(Font *f) {
    if (f->glyphs)
        for (int i = 0; i < f->glyphCount; i++) std::free(f->glyphs[i].image.data);
    std::free(f->glyphs);
    std::free(f->recs);
    f->glyphs = nullptr;
    f->recs = nullptr;
}

// Both arrays come zeroed, which free_glyphs relies on when a bake stops halfway. Callers pass a
// count above zero; on false nothing stays allocated.
bool alloc_glyphs(Font *f, int n) {
    f->glyphCount = n;
    f->glyphs = static_cast<GlyphInfo *>(std::calloc(size_t(n), sizeof(GlyphInfo)));
    f->recs = static_cast<Rectangle *>(std::calloc(size_t(n), sizeof(Rectangle)));
    if (!f->glyphs || !f->recs) {
        free_glyphs(f);
        return false;
    }
    return true;
}

// The built-in font: stb_easy_font's quads rasterised into glyph images, code points 32..126.
bool make_default_font() {
    Font f{};
    f.baseSize = k_default_h;
    f.glyphPadding = k_padding;
    if (!alloc_glyphs(&f, 95)) return false;
    // Room for 1024 quads of 64 bytes, static to keep 64 KB off the stack. The buffer is reused
    // for the next character, so the quads are rasterised before the loop moves on.
    static char quads[64 * 1024];
    for (int i = 0; i < 95; i++) {
        const char text[2] = {char(32 + i), 0};
        GlyphInfo &g = f.glyphs[i];
        g.value = 32 + i;
        g.advanceX = stb_easy_font_width(const_cast<char *>(text));
        // At least one pixel wide, so the cell is never empty.
        const int w = std::max(1, g.advanceX), h = k_default_h;
        auto *px = static_cast<unsigned char *>(std::calloc(size_t(w) * h, 1));
        if (!px) return free_glyphs(&f), false;
        const int nq = stb_easy_font_print(0, 0, const_cast<char *>(text), nullptr, quads, sizeof quads);
        // Each quad is four vertices of x, y, z (floats) and a colour (4 bytes); they are whole-pixel boxes.
        for (int q = 0; q < nq; q++) {
            // With 16 bytes a vertex, the third vertex starts at byte 32 and is the corner
            // opposite the first, so these two give the whole box.
            const float *v0 = reinterpret_cast<const float *>(quads + q * 64);
            const float *v2 = reinterpret_cast<const float *>(quads + q * 64 + 32);
            const int x0 = int(v0[0]), y0 = int(v0[1]), x1 = int(v2[0]), y1 = int(v2[1]);
            // Clipped to the cell, because a quad reaching past it would write outside px.
            for (int y = std::max(0, y0); y < std::min(h, y1); y++)
                for (int x = std::max(0, x0); x < std::min(w, x1); x++) px[y * w + x] = 255;
        }
        g.image = Image{px, w, h, 1, PIXELFORMAT_UNCOMPRESSED_GRAYSCALE};
    }
    if (!bake_atlas(&f)) return free_glyphs(&f), false;
    // Stored only once the texture exists. After a failure g_default stays empty, and the next
    // GetFontDefault call tries again.
    g_default = f;
    return true;
}

// Bakes a TrueType face at fontSize pixels; false when the data is not a font.
bool bake_ttf(const unsigned char *data, int fontSize, const int *codepoints, int count, Font *out) {
    stbtt_fontinfo info;
    if (fontSize <= 0 || !stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0))) return false;
    // Scales font units so that ascent to descent spans fontSize pixels.
    const float scale = stbtt_ScaleForPixelHeight(&info, float(fontSize));
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&info, &ascent, &descent, &gap);
    Font f{};
    f.baseSize = fontSize;
    f.glyphPadding = k_padding;
    if (!codepoints || count <= 0) count = 95;
    if (!alloc_glyphs(&f, count)) return false;
    for (int i = 0; i < count; i++) {
        GlyphInfo &g = f.glyphs[i];
        // Without a list the glyphs are consecutive code points from 32, the layout that
        // GetGlyphIndex finds without searching.
        g.value = codepoints ? codepoints[i] : 32 + i;
        int adv, lsb, w = 0, h = 0, xo = 0, yo = 0;
        stbtt_GetCodepointHMetrics(&info, g.value, &adv, &lsb);
        // Truncated to whole pixels: an advance of 1139 units at a scale of 1/64 is 17.8 and is
        // kept as 17.
        g.advanceX = int(float(adv) * scale);
        // A space has nothing to draw, so it goes straight to the blank cell below.
        unsigned char *bm = g.value == 32 ? nullptr : stbtt_GetCodepointBitmap(&info, scale, scale, g.value, &w, &h, &xo, &yo);
        g.offsetX = xo;
        // The bitmap's offset is measured from the baseline, negative upwards; adding the ascent
        // makes it a distance from the top of the line. With a scaled ascent of 29 and yo of -23,
        // the glyph starts 6 pixels down.
        g.offsetY = yo + int(float(ascent) * scale);
        if (bm && w > 0 && h > 0) {
            // Copied into malloc memory because free_glyphs releases images with std::free, while
            // stb_truetype's bitmap goes back through its own call. If this allocation fails, the
            // glyph falls through to the blank cell.
            g.image.data = std::malloc(size_t(w) * h);
            if (g.image.data) std::memcpy(g.image.data, bm, size_t(w) * h);
        } else {
            w = h = 0;
        }
        if (bm) stbtt_FreeBitmap(bm, nullptr);
        if (!g.image.data) {
            // An empty glyph (a blank) still gets a cell as wide as its advance.
            w = std::max(1, g.advanceX), h = fontSize;
            g.image.data = std::calloc(size_t(w) * h, 1);
            // The offsets belonged to a bitmap that is not used, and the blank cell starts at the
            // pen.
            g.offsetX = 0, g.offsetY = 0;
        }
        g.image.width = w, g.image.height = h, g.image.mipmaps = 1, g.image.format = PIXELFORMAT_UNCOMPRESSED_GRAYSCALE;
    }
    if (!bake_atlas(&f)) return free_glyphs(&f), false;
    *out = f;
    return true;
}

// Advance in pixels at the base size; callers multiply by their own scale. A stored advance of 0
// counts as not given, and the glyph's width plus its left offset stands in for it. The index must
// be valid for the font.
float glyph_advance(const Font &f, int i) {
    return f.glyphs[i].advanceX ? float(f.glyphs[i].advanceX) : f.recs[i].width + float(f.glyphs[i].offsetX);
}

}  // namespace

// Fonts handed out by GetFontDefault are copies sharing these arrays and this texture, so they
// must not be used after this. The reset lets a later GetFontDefault build the font again if the
// layer is ready.
void rl_text_shutdown() {
    if (g_default.texture.id) rlUnloadTexture(g_default.texture.id);
    free_glyphs(&g_default);
    g_default = Font{};
}

Font GetFontDefault() {
    // Built on first use, since making the texture needs the layer to be ready. Before that the
    // caller gets an empty Font, which the drawing and measuring functions ignore.
    if (!g_default.glyphs && g_rl.ready) make_default_font();
    return g_default;
}

// The first argument, the file type, is ignored. A failure yields the built-in font instead of an
// error, and passing that to UnloadFont does nothing.
Font LoadFontFromMemory(const char *, const unsigned char *fileData, int dataSize, int fontSize, const int *codepoints,
                        int codepointCount) {
    Font f{};
    if (!fileData || dataSize <= 0 || !g_rl.ready || !bake_ttf(fileData, fontSize, codepoints, codepointCount, &f))
        return GetFontDefault();
    return f;
}

Font LoadFontEx(const char *fileName, int fontSize, const int *codepoints, int codepointCount) {
    int len = 0;
    unsigned char *data = LoadFileData(fileName, &len);
    if (!data) {
        TraceLog(LOG_WARNING, "the font %s could not be read; using the built-in font.", fileName ? fileName : "(none)");
        return GetFontDefault();
    }
    Font f = LoadFontFromMemory(".ttf", data, len, fontSize, codepoints, codepointCount);
    // The glyph images are copies, so the file's bytes are not needed once the bake is done.
    UnloadFileData(data);
    return f;
}

Font LoadFont(const char *fileName) { return LoadFontEx(fileName, 32, nullptr, 95); }

bool IsFontValid(Font font) { return font.texture.id != 0 && font.glyphs && font.recs && font.glyphCount > 0; }

void UnloadFont(Font font) {
    // The built-in font is shared by its users and recognised by its texture id; only
    // rl_text_shutdown releases it.
    if (font.texture.id == 0 || font.texture.id == g_default.texture.id) return;
    rlUnloadTexture(font.texture.id);
    // This clears the pointers in the local copy only; the caller's Font still holds the freed
    // addresses and must not be used again.
    free_glyphs(&font);
}

// Returns a usable index for any font that has glyphs, falling back to '?' and then to glyph 0. It
// also returns 0 for a font without glyphs, so callers check the arrays before indexing.
int GetGlyphIndex(Font font, int codepoint) {
    if (!font.glyphs || font.glyphCount <= 0) return 0;
    // Fonts laid out from code point 32 hit here at once: 'A' is 65, index 33. The value is
    // compared because a font baked from a custom list may hold another character there; such
    // fonts take the linear search below.
    const int direct = codepoint - 32;
    if (direct >= 0 && direct < font.glyphCount && font.glyphs[direct].value == codepoint) return direct;
    int fallback = 0;
    for (int i = 0; i < font.glyphCount; i++) {
        if (font.glyphs[i].value == codepoint) return i;
        if (font.glyphs[i].value == '?') fallback = i;
    }
    return fallback;
}

GlyphInfo GetGlyphInfo(Font font, int codepoint) {
    if (!font.glyphs) return GlyphInfo{};
    return font.glyphs[GetGlyphIndex(font, codepoint)];
}

Rectangle GetGlyphAtlasRec(Font font, int codepoint) {
    if (!font.recs) return Rectangle{};
    return font.recs[GetGlyphIndex(font, codepoint)];
}

void DrawTextCodepoint(Font font, int codepoint, Vector2 position, float fontSize, Color tint) {
    if (!font.glyphs || font.texture.id == 0 || font.baseSize <= 0) return;
    const int i = GetGlyphIndex(font, codepoint);
    // The padding around each glyph in the atlas matters only to a smoothing filter; with point
    // sampling the glyph's own box is drawn, half the pixels of a padded one.
    const float s = fontSize / float(font.baseSize);
    const float p = rl_texture_smooth(font.texture.id) ? float(font.glyphPadding) : 0.0f;
    // The source and target boxes grow by the same border, and the target also shifts back by it,
    // so the glyph itself stays put. At base size 32 drawn at 16, a 10x12 glyph with padding 4
    // takes an 18x20 source and a 9x10 target, moved 2 pixels left and up.
    const Rectangle src{font.recs[i].x - p, font.recs[i].y - p, font.recs[i].width + 2 * p, font.recs[i].height + 2 * p};
    const Rectangle dst{position.x + (float(font.glyphs[i].offsetX) - p) * s,
                        position.y + (float(font.glyphs[i].offsetY) - p) * s, src.width * s, src.height * s};
    DrawTexturePro(font.texture, src, dst, {0, 0}, 0, tint);
}

namespace {

// One codepoint of a line of text at the pen (x, y) from position: a newline starts the next line,
// blanks only move the pen; s is the size over the font's base size.
void text_pen_step(Font font, int cp, Vector2 position, float fontSize, float s, float spacing, Color tint, float *x,
                   float *y) {
    // The pen is relative to position, so a new line returns to position.x and not to the screen's
    // edge.
    if (cp == '\n') {
        *x = 0;
        *y += fontSize + k_line_gap;
        return;
    }
    const int i = GetGlyphIndex(font, cp);
    // A tab has no tab stops: it moves the pen by the advance of whichever glyph the lookup
    // returns, the fallback included.
    if (cp != ' ' && cp != '\t') DrawTextCodepoint(font, cp, {position.x + *x, position.y + *y}, fontSize, tint);
    *x += glyph_advance(font, i) * s + spacing;
}

}  // namespace

void DrawTextEx(Font font, const char *text, Vector2 position, float fontSize, float spacing, Color tint) {
    if (!text || !font.glyphs || font.texture.id == 0 || font.baseSize <= 0) return;
    const float s = fontSize / float(font.baseSize);
    float x = 0, y = 0;
    // Stepping follows the decoder: a malformed byte comes back as '?' with size 1, so drawing
    // carries on with the next byte. The floor of 1 guarantees the loop moves forward.
    for (const char *p = text; *p;) {
        int cp = static_cast<unsigned char>(*p);
        if (cp < 0x80) {
            p++;
        } else {
            int n = 0;
            cp = GetCodepointNext(p, &n);
            p += n > 0 ? n : 1;
        }
        text_pen_step(font, cp, position, fontSize, s, spacing, tint, &x, &y);
    }
}

Vector2 MeasureTextEx(Font font, const char *text, float fontSize, float spacing) {
    if (!text || !*text || !font.glyphs || font.baseSize <= 0) return Vector2{0, 0};
    // Widths are summed in base-size pixels and scaled once at the end.
    const float s = fontSize / float(font.baseSize);
    float line = 0, widest = 0;
    // Lines start at 1 and grow with each newline, so a trailing newline adds a line to the
    // height.
    int chars = 0, widest_chars = 0, lines = 1;
    for (const char *p = text; *p;) {
        // Plain ASCII, most of what the client measures, is looked up directly.
        int cp = static_cast<unsigned char>(*p);
        if (cp < 0x80) {
            p++;
        } else {
            int n = 0;
            cp = GetCodepointNext(p, &n);
            p += n > 0 ? n : 1;
        }
        if (cp == '\n') {
            line = 0, chars = 0, lines++;
            continue;
        }
        const int direct = cp - 32;
        const int i = direct >= 0 && direct < font.glyphCount && font.glyphs[direct].value == cp
                          ? direct
                          : GetGlyphIndex(font, cp);
        line += glyph_advance(font, i);
        chars++;
        // Remembers how many characters made up the widest line, because spacing is added for that
        // line only.
        if (line > widest) widest = line, widest_chars = chars;
    }
    // Spacing counts between characters, not after the last one. Two glyphs of advance 10 at base
    // 32, drawn at 16 with spacing 1, measure 20 * 0.5 + 1 = 11. Two lines at size 16 are 16 * 2 +
    // 2 = 34 high, matching the step text_pen_step makes.
    return Vector2{widest * s + float(std::max(0, widest_chars - 1)) * spacing,
                   fontSize * float(lines) + float(k_line_gap * (lines - 1))};
}

// The built-in font's glyphs carry their own gap, so plain text needs no added spacing.
void DrawText(const char *text, int posX, int posY, int fontSize, Color color) {
    const Font f = GetFontDefault();
    DrawTextEx(f, text, {float(posX), float(posY)}, float(fontSize), 0, color);
}

int MeasureText(const char *text, int fontSize) {
    // The fraction is dropped, so a width of 57.6 is reported as 57.
    return int(MeasureTextEx(GetFontDefault(), text, float(fontSize), 0).x);
}

void DrawFPS(int posX, int posY) {
    char t[32];
    std::snprintf(t, sizeof t, "%d FPS", GetFPS());
    DrawText(t, posX, posY, 20, LIME);
}

// ---- UTF-8 ----

int GetCodepointNext(const char *text, int *codepointSize) {
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    *codepointSize = 1;
    // The end of the text, or null, is the one case reporting size 0; loops that step by the size
    // need to guard against it.
    if (!s || !s[0]) return *codepointSize = 0, 0;
    const unsigned c = s[0];
    if (c < 0x80) return int(c);
    int n = 0;
    unsigned cp = 0;
    // The lead byte's high bits give the sequence length and its low bits start the value. For C3
    // A9, n is 2 and cp starts at 3; the next byte adds 0x29, giving (3 << 6) | 0x29 = 0xE9.
    if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
    else return 0x3f;
    for (int i = 1; i < n; i++) {
        // Returns '?' with the size still 1, so decoding resumes at the byte after the lead. The
        // terminating zero also fails this test, so a sequence cut short does not read past the
        // end of the string.
        if ((s[i] & 0xC0) != 0x80) return 0x3f;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    *codepointSize = n;
    return int(cp);
}

int GetCodepoint(const char *text, int *codepointSize) { return GetCodepointNext(text, codepointSize); }

const char *CodepointToUTF8(int cp, int *utf8Size) {
    // Four bytes at most plus the terminator. The buffer is shared between calls, so the result
    // lasts until the next call and must be copied to be kept.
    static char out[5];
    int n = 0;
    if (cp < 0) cp = 0x3f;
    // Each range adds one continuation byte carrying six bits: 0xE9 becomes C3 A9, and 0x20AC
    // becomes E2 82 AC.
    if (cp < 0x80) out[n++] = char(cp);
    else if (cp < 0x800) out[n++] = char(0xC0 | (cp >> 6)), out[n++] = char(0x80 | (cp & 0x3F));
    else if (cp < 0x10000)
        out[n++] = char(0xE0 | (cp >> 12)), out[n++] = char(0x80 | ((cp >> 6) & 0x3F)), out[n++] = char(0x80 | (cp & 0x3F));
    else
        out[n++] = char(0xF0 | (cp >> 18)), out[n++] = char(0x80 | ((cp >> 12) & 0x3F)),
        out[n++] = char(0x80 | ((cp >> 6) & 0x3F)), out[n++] = char(0x80 | (cp & 0x3F));
    out[n] = 0;
    if (utf8Size) *utf8Size = n;
    return out;
}

// Length in bytes; GetCodepointCount gives the number of characters.
unsigned int TextLength(const char *text) { return text ? unsigned(std::strlen(text)) : 0; }

// ---- more text ----

void DrawTextPro(Font font, const char *text, Vector2 position, Vector2 origin, float rotation, float fontSize,
                 float spacing, Color tint) {
    // The transforms apply to the text in reverse order: first shifted so that origin sits at
    // zero, then turned about it, then moved to position. The text is therefore drawn at {0, 0},
    // and an origin of half the measured size turns it about its centre.
    rlPushMatrix();
    rlTranslatef(position.x, position.y, 0);
    rlRotatef(rotation, 0, 0, 1);
    rlTranslatef(-origin.x, -origin.y, 0);
    DrawTextEx(font, text, {0, 0}, fontSize, spacing, tint);
    rlPopMatrix();
}

// Shares text_pen_step with DrawTextEx, so decoded and UTF-8 text are laid out alike.
void DrawTextCodepoints(Font font, const int *codepoints, int count, Vector2 position, float fontSize, float spacing,
                        Color tint) {
    if (!codepoints || !font.glyphs || font.baseSize <= 0) return;
    const float s = fontSize / float(font.baseSize);
    float x = 0, y = 0;
    for (int k = 0; k < count; k++) {
        const int cp = codepoints[k];
        text_pen_step(font, cp, position, fontSize, s, spacing, tint, &x, &y);
    }
}

// Follows the same rules as MeasureTextEx for widest line, spacing and line height; a change to
// one belongs in the other, and in text_pen_step, or measured and drawn sizes drift apart.
Vector2 MeasureTextCodepoints(Font font, const int *codepoints, int length, float fontSize, float spacing) {
    if (!codepoints || length <= 0 || !font.glyphs || font.baseSize <= 0) return Vector2{0, 0};
    const float s = fontSize / float(font.baseSize);
    float line = 0, widest = 0;
    int chars = 0, widest_chars = 0, lines = 1;
    for (int k = 0; k < length; k++) {
        if (codepoints[k] == '\n') {
            line = 0, chars = 0, lines++;
            continue;
        }
        line += glyph_advance(font, GetGlyphIndex(font, codepoints[k]));
        chars++;
        if (line > widest) widest = line, widest_chars = chars;
    }
    return Vector2{widest * s + float(std::max(0, widest_chars - 1)) * spacing,
                   fontSize * float(lines) + float(k_line_gap * (lines - 1))};
}

// A malformed byte counts as one character, as it does when drawn, and newlines are counted too.
int GetCodepointCount(const char *text) {
    int n = 0;
    for (const char *p = text; p && *p; n++) {
        int size = 0;
        GetCodepointNext(p, &size);
        p += size > 0 ? size : 1;
    }
    return n;
}

// The result is a byte offset, not a character index. An empty search string is found at 0.
int TextFindIndex(const char *text, const char *search) {
    if (!text || !search) return -1;
    const char *at = std::strstr(text, search);
    return at ? int(at - text) : -1;
}

// Null equals nothing, not even another null.
bool TextIsEqual(const char *text1, const char *text2) { return text1 && text2 && std::strcmp(text1, text2) == 0; }

int TextToInteger(const char *text) {
    if (!text) return 0;
    // Parsing stops at the first character that is not part of the number, so "12px" gives 12 and
    // text without digits gives 0. The clamps matter where long is wider than int; without them a
    // large value would be cut to its low bits.
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return int(v);
}

float TextToFloat(const char *text) { return text ? std::strtof(text, nullptr) : 0.0f; }

namespace {

// Alpha is compared too, so a pixel with the key's colour but another alpha belongs to a glyph.
bool same_colour(const unsigned char *p, Color k) { return p[0] == k.r && p[1] == k.g && p[2] == k.b && p[3] == k.a; }

}  // namespace

// Glyphs lie in rows: the key colour fills the gaps between them and between rows, and each glyph
// is a box of other colours from the row's top to the first key-coloured line below it.
Font LoadFontFromImage(Image image, Color key, int firstChar) {
    // Pixels are read below as four bytes each, so other formats are turned away.
    if (!g_rl.ready || !image.data || image.format != PIXELFORMAT_UNCOMPRESSED_R8G8B8A8 || image.width < 1 ||
        image.height < 1)
        return GetFontDefault();
    const auto *px = static_cast<const unsigned char *>(image.data);
    auto at = [&](int x, int y) { return px + (size_t(y) * image.width + x) * 4; };
    // Glyphs beyond 1024 are ignored.
    Rectangle boxes[1024];
    int n = 0, y = 0;
    while (y < image.height && n < 1024) {
        // The next row starts at the first line holding something other than the key.
        int top = y;
        auto blank_line = [&](int yy) {
            for (int x = 0; x < image.width; x++)
                if (!same_colour(at(x, yy), key)) return false;
            return true;
        };
        while (top < image.height && blank_line(top)) top++;
        if (top >= image.height) break;
        int bottom = top;
        while (bottom < image.height && !blank_line(bottom)) bottom++;
        for (int x = 0; x < image.width && n < 1024;) {
            if (same_colour(at(x, top), key)) {
                x++;
                continue;
            }
            int right = x;
            while (right < image.width && !same_colour(at(right, top), key)) right++;
            boxes[n++] = Rectangle{float(x), float(top), float(right - x), float(bottom - top)};
            x = right;
        }
        y = bottom;
    }
    Font f{};
    if (n == 0 || !alloc_glyphs(&f, n)) return GetFontDefault();
    // The first glyph's height stands for the whole font; drawing sizes are scaled against it.
    f.baseSize = int(boxes[0].height);
    f.glyphPadding = k_padding;
    for (int i = 0; i < n; i++) {
        GlyphInfo &g = f.glyphs[i];
        // Characters are numbered in the order found, left to right and then row by row.
        g.value = firstChar + i;
        const int w = int(boxes[i].width), h = int(boxes[i].height);
        g.advanceX = w;
        auto *alpha = static_cast<unsigned char *>(std::calloc(size_t(w) * h, 1));
        if (!alpha) return free_glyphs(&f), GetFontDefault();
        for (int yy = 0; yy < h; yy++)
            for (int xx = 0; xx < w; xx++) {
                const unsigned char *p = at(int(boxes[i].x) + xx, int(boxes[i].y) + yy);
                // Only coverage is kept: the glyph's own colours are dropped and the tint supplies
                // the colour when drawn. Key-coloured pixels inside a box become transparent.
                alpha[yy * w + xx] = same_colour(p, key) ? 0 : p[3];
            }
        g.image = Image{alpha, w, h, 1, PIXELFORMAT_UNCOMPRESSED_GRAYSCALE};
    }
    if (!bake_atlas(&f)) return free_glyphs(&f), GetFontDefault();
    return f;
}

// ---- fonts from elsewhere ----

namespace {

// One glyph of a FreeType face at the size set, as the layer keeps glyphs: its coverage image (a
// blank keeps a cell as wide as its advance), offsets against the pen and advance. The outline's
// box is read before anything is drawn: one beyond a few times the size stays blank, and *pixels
// (the glyph pixels so far) may not pass RL_FONT_PIXELS_MAX.
bool foreign_glyph(FT_Face face, int cp, int ascent, int fontSize, GlyphInfo *g, long long *pixels) {
    g->value = cp;
    // Outlines only: an embedded bitmap (even a PNG one) is not decoded at all.
    bool loaded = FT_Load_Char(face, FT_ULong(cp), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
                  face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
    // A glyph's cell is held to a few times the size: a file's metrics say what they like.
    const int cell_max = 4 * fontSize + 64;
    if (loaded) {
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        // The box is in 64ths of a pixel and is rounded outwards: xMin 70 and xMax 130 become 1
        // and 3, two pixels wide.
        const long long bw = ((box.xMax + 63) >> 6) - (box.xMin >> 6),
                        bh = ((box.yMax + 63) >> 6) - (box.yMin >> 6);
        // The side limits are tested first, which keeps the product small. A glyph refused here is
        // not an error; it becomes a blank cell below.
        loaded = bw <= cell_max && bh <= cell_max && *pixels + bw * bh <= RL_FONT_PIXELS_MAX;
        if (loaded) loaded = FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0;
    }
    const FT_Bitmap *bm = loaded ? &face->glyph->bitmap : nullptr;
    if (loaded) {
        // Also from 64ths, so 1152 is 18 pixels. A negative advance becomes 0. A glyph that did
        // not load keeps the zero left by alloc_glyphs and gets a blank cell one pixel wide.
        g->advanceX = int(std::clamp<long>(face->glyph->advance.x >> 6, 0, cell_max));
        g->offsetX = face->glyph->bitmap_left;
        // FreeType measures bitmap_top upwards from the baseline; subtracting it from the ascent
        // gives the distance down from the top of the line, as bake_ttf stores it.
        g->offsetY = ascent - face->glyph->bitmap_top;
    }
    const int w = bm ? int(bm->width) : 0, h = bm ? int(bm->rows) : 0;
    if (bm && w > 0 && h > 0 && w <= cell_max && h <= cell_max &&
        (bm->pixel_mode == FT_PIXEL_MODE_GRAY || bm->pixel_mode == FT_PIXEL_MODE_MONO)) {
        auto *px = static_cast<unsigned char *>(std::malloc(size_t(w) * h));
        // Running out of memory fails the whole font, unlike a glyph that cannot be drawn.
        if (!px) return false;
        for (int y = 0; y < h; y++) {
            // Rows are pitch bytes apart, which can differ from the width, so the copy goes row by
            // row.
            const unsigned char *row = bm->buffer + ptrdiff_t(y) * bm->pitch;
            // Mono rows hold eight pixels a byte, leftmost in the highest bit: x = 10 is byte 1
            // shifted right by 5. The bit is widened to 0 or 255 to match grey coverage.
            for (int x = 0; x < w; x++)
                px[y * w + x] = bm->pixel_mode == FT_PIXEL_MODE_GRAY ? row[x] : ((row[x / 8] >> (7 - x % 8)) & 1) * 255;
        }
        g->image = Image{px, w, h, 1, PIXELFORMAT_UNCOMPRESSED_GRAYSCALE};
        *pixels += (long long)w * h;
        return true;
    }
    const int cw = std::max(1, g->advanceX), ch = std::max(1, fontSize);
    g->offsetX = 0, g->offsetY = 0;
    // Blank cells take atlas space too, so they count towards the same total, and here going over
    // it fails the font.
    if (*pixels + (long long)cw * ch > RL_FONT_PIXELS_MAX) return false;
    *pixels += (long long)cw * ch;
    g->image = Image{std::calloc(size_t(cw) * ch, 1), cw, ch, 1, PIXELFORMAT_UNCOMPRESSED_GRAYSCALE};
    return g->image.data != nullptr;
}

}  // namespace

// Makes no texture: it leaves the glyphs in *font and the packed pixels in *atlas for the caller
// to upload. On success the caller owns both; on false both are empty and there is nothing to
// free.
bool rl_font_bake_foreign(const unsigned char *data, int size, int fontSize, const int *codepoints, int count,
                          Font *font, Image *atlas) {
    *font = Font{};
    *atlas = Image{};
    if (!data || size <= 0 || fontSize <= 0 || fontSize > 1024) return false;
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return false;
    FT_Face face = nullptr;
    // Faces holding nothing but fixed-size bitmaps are refused, since glyphs are drawn from
    // outlines.
    bool ok = FT_New_Memory_Face(lib, data, FT_Long(size), 0, &face) == 0 && FT_IS_SCALABLE(face);
    if (ok) {
        // The face's ascender to descender spans fontSize pixels, as the layer's own fonts do.
        FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(fontSize) * 64, 0, 0};
        ok = FT_Request_Size(face, &req) == 0;
    }
    Font f{};
    if (ok) {
        f.baseSize = fontSize;
        f.glyphPadding = k_padding;
        if (!codepoints || count <= 0) count = 95;
        // The count is checked before any memory is taken for it.
        ok = count <= RL_FONT_GLYPHS_MAX && alloc_glyphs(&f, count);
    }
    // Read only when the size request succeeded, because the metrics are those of the size just
    // set.
    const int ascent = ok ? int(face->size->metrics.ascender >> 6) : 0;
    long long pixels = 0;
    // Stops at the first failure; entries not reached are still zeroed, so free_glyphs can clean
    // up.
    for (int i = 0; ok && i < count; i++)
        ok =
            foreign_glyph(face, codepoints ? codepoints[i] : 32 + i, ascent, fontSize, &f.glyphs[i], &pixels);
    if (ok) ok = pack_atlas(&f, atlas);
    // The glyph images are separate copies by now, so the face can go, and it goes before the
    // library that made it.
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(lib);
    if (!ok) {
        free_glyphs(&f);
        return false;
    }
    *font = f;
    return true;
}

// For a baked font that has no texture yet: UnloadFont returns early on texture id 0 and would
// leave the arrays allocated.
void rl_font_free_glyphs(Font *font) { free_glyphs(font); }

Font rl_font_load_foreign(const char *fileName, int fontSize, const int *codepoints, int codepointCount) {
    int len = 0;
    unsigned char *data = LoadFileData(fileName, &len);
    Font f{};
    Image atlas{};
    // The bake comes last in the chain, so whenever this is false no glyphs or atlas are held and
    // the fallback has only the file's bytes to release.
    const bool baked = data && g_rl.ready && rl_font_bake_foreign(data, len, fontSize, codepoints, codepointCount, &f, &atlas);
    UnloadFileData(data);
    if (!baked) {
        TraceLog(LOG_WARNING, "the font %s could not be read; using the built-in font.", fileName ? fileName : "(none)");
        return GetFontDefault();
    }
    f.texture = LoadTextureFromImage(atlas);
    UnloadImage(atlas);
    if (!f.texture.id) {
        // The glyphs were baked but the upload failed, so they are released before the built-in
        // font is returned.
        free_glyphs(&f);
        return GetFontDefault();
    }
    return f;
}
