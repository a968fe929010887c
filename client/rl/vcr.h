// Recorded drawing calls. Every drawing call of the client goes through a wrapper named vcr_
// plus the layer's own name, with the same arguments. While no block records, a wrapper simply
// draws. While a block records (vcr_record_begin .. vcr_record_end, driven by the window-picture
// cache), the 32 recordable calls append an op record to the block's op stream instead; calls
// that cannot be recorded are barriers that cut the block short: what was recorded is drawn at
// once and the rest of the block draws directly. Calls that create or change textures bump a
// version per texture id, so a picture showing a texture changes its hash when the texture does.
// Each drawing call drawn (not recorded) is one piece of the frame's record for drawing in parts
// (rlPieceNext, rl_parts.h). UI thread only. The streams belong to this module; they are emptied when a block opens and
// freed by vcr_streams_free.
#pragma once

#include <cstddef>
#include <cstdint>

#include "client/rl/rl.h"

// A growing byte buffer whose records start on 4-byte boundaries; owns its data.
struct vcc_buf {
    uint8_t *data = nullptr;
    size_t used = 0;
    size_t cap = 0;
};

// Appends the bytes, then zero bytes up to the next multiple of 4. Growth doubles the capacity
// (4096 at first); a buffer that cannot grow ends the program.
void vcc_buf_put(vcc_buf *b, const void *bytes, size_t len);
// Forgets the contents, keeps the memory.
void vcc_buf_reset(vcc_buf *b);
// Frees the memory and zeroes the record.
void vcc_buf_free(vcc_buf *b);

// Versions of texture ids below this are kept; a larger id keeps its block from being kept.
constexpr unsigned VCC_TEX_IDS = 8192;
uint32_t vcc_tex_ver(unsigned id);
void vcc_tex_touch(unsigned id);
bool vcc_tex_in_range(unsigned id);

// Op codes of the stream; vcr_op_names[code] names them ("" for 0).
enum vcr_op : int32_t {
    VCR_BEGIN_SCISSOR_MODE = 1,
    VCR_END_SCISSOR_MODE = 2,
    VCR_DRAW_CIRCLE = 3,
    VCR_DRAW_CIRCLE_LINES = 4,
    VCR_DRAW_CIRCLE_LINES_V = 5,
    VCR_DRAW_CIRCLE_SECTOR = 6,
    VCR_DRAW_CIRCLE_SECTOR_LINES = 7,
    VCR_DRAW_CIRCLE_V = 8,
    VCR_DRAW_ELLIPSE = 9,
    VCR_DRAW_ELLIPSE_LINES = 10,
    VCR_DRAW_LINE = 11,
    VCR_DRAW_LINE_EX = 12,
    VCR_DRAW_LINE_STRIP = 13,
    VCR_DRAW_LINE_V = 14,
    VCR_DRAW_PIXEL = 15,
    VCR_DRAW_POLY = 16,
    VCR_DRAW_POLY_LINES = 17,
    VCR_DRAW_RECTANGLE = 18,
    VCR_DRAW_RECTANGLE_GRADIENT_H = 19,
    VCR_DRAW_RECTANGLE_GRADIENT_V = 20,
    VCR_DRAW_RECTANGLE_LINES = 21,
    VCR_DRAW_RECTANGLE_LINES_EX = 22,
    VCR_DRAW_RECTANGLE_REC = 23,
    VCR_DRAW_RECTANGLE_ROUNDED = 24,
    VCR_DRAW_RECTANGLE_ROUNDED_LINES_EX = 25,
    VCR_DRAW_RING = 26,
    VCR_DRAW_SPLINE_LINEAR = 27,
    VCR_DRAW_TEXT = 28,
    VCR_DRAW_TEXT_EX = 29,
    VCR_DRAW_TEXTURE_PRO = 30,
    VCR_DRAW_TRIANGLE = 31,
    VCR_DRAW_TRIANGLE_LINES = 32,
};
constexpr int VCR_OP_COUNT = 33;
extern const char *const vcr_op_names[VCR_OP_COUNT];

// Why a block could not be kept, as far as the recording knows.
constexpr int VCR_REASON_BARRIER = 5;
constexpr int VCR_REASON_TEXTURE_ID = 8;

// The recording block: one at a time.
struct vcr_block {
    bool recording = false;
    bool cut_short = false;          // a barrier ended the recording
    int32_t reason = 0;              // 0, or why the block cannot be kept
    const char *barrier_name = nullptr;  // the barrier's name (a constant text)
    bool clip_open = false;          // the last recorded clip op opened a clip
    vcc_buf ops;                     // the op stream
    vcc_buf fonts;                   // one Font record per recorded DrawTextEx
};
// The block's state (read by the cache and by tests).
vcr_block *vcr_block_state();
// Opens a block: empties both streams, clears reason and flags, starts recording.
void vcr_record_begin();
// Stops recording; the streams stay until the next block opens.
void vcr_record_end();
// Sets the block's reason while it records (the cache's own reasons, e.g. drawing unconfined).
void vcr_set_reason(int32_t reason);
// While a block records: stops recording, marks it cut short under `name` (reason 5) and draws
// what was recorded so far. Outside a block it does nothing.
void vcr_barrier(const char *name);
// Frees both streams (the cache turning off or shutting down).
void vcr_streams_free();
// The colour texture of the render texture begun last (0 when none).
unsigned vcr_rt_active();

// Reads op records back and draws them.
struct vcr_reader {
    const uint8_t *ops = nullptr;
    size_t ops_len = 0;
    size_t ops_pos = 0;
    const uint8_t *fonts = nullptr;
    size_t fonts_len = 0;
    size_t fonts_pos = 0;
};
// Reads the fields of one op (its code already read) and draws it; codes 0 and above 32 read
// nothing. False when the stream ends inside the record.
bool vcr_replay_op(vcr_reader *r, int32_t op);
// Replays the block's whole op stream from the start.
void vcr_replay_all();

// ---- recordable calls ----
void vcr_BeginScissorMode(int x, int y, int width, int height);
void vcr_EndScissorMode();
void vcr_DrawCircle(int centerX, int centerY, float radius, Color color);
void vcr_DrawCircleLines(int centerX, int centerY, float radius, Color color);
void vcr_DrawCircleLinesV(Vector2 center, float radius, Color color);
void vcr_DrawCircleSector(Vector2 center, float radius, float startAngle, float endAngle, int segments, Color color);
void vcr_DrawCircleSectorLines(Vector2 center, float radius, float startAngle, float endAngle, int segments,
                               Color color);
void vcr_DrawCircleV(Vector2 center, float radius, Color color);
void vcr_DrawEllipse(int centerX, int centerY, float radiusH, float radiusV, Color color);
void vcr_DrawEllipseLines(int centerX, int centerY, float radiusH, float radiusV, Color color);
void vcr_DrawLine(int startPosX, int startPosY, int endPosX, int endPosY, Color color);
void vcr_DrawLineEx(Vector2 startPos, Vector2 endPos, float thick, Color color);
void vcr_DrawLineStrip(const Vector2 *points, int pointCount, Color color);
void vcr_DrawLineV(Vector2 startPos, Vector2 endPos, Color color);
void vcr_DrawPixel(int posX, int posY, Color color);
void vcr_DrawPoly(Vector2 center, int sides, float radius, float rotation, Color color);
void vcr_DrawPolyLines(Vector2 center, int sides, float radius, float rotation, Color color);
void vcr_DrawRectangle(int posX, int posY, int width, int height, Color color);
void vcr_DrawRectangleGradientH(int posX, int posY, int width, int height, Color left, Color right);
void vcr_DrawRectangleGradientV(int posX, int posY, int width, int height, Color top, Color bottom);
void vcr_DrawRectangleLines(int posX, int posY, int width, int height, Color color);
void vcr_DrawRectangleLinesEx(Rectangle rec, float lineThick, Color color);
void vcr_DrawRectangleRec(Rectangle rec, Color color);
void vcr_DrawRectangleRounded(Rectangle rec, float roundness, int segments, Color color);
void vcr_DrawRectangleRoundedLinesEx(Rectangle rec, float roundness, int segments, float lineThick, Color color);
void vcr_DrawRing(Vector2 center, float innerRadius, float outerRadius, float startAngle, float endAngle, int segments,
                  Color color);
void vcr_DrawSplineLinear(const Vector2 *points, int pointCount, float thick, Color color);
void vcr_DrawText(const char *text, int posX, int posY, int fontSize, Color color);
void vcr_DrawTextEx(Font font, const char *text, Vector2 position, float fontSize, float spacing, Color tint);
void vcr_DrawTexturePro(Texture2D texture, Rectangle source, Rectangle dest, Vector2 origin, float rotation,
                        Color tint);
void vcr_DrawTriangle(Vector2 v1, Vector2 v2, Vector2 v3, Color color);
void vcr_DrawTriangleLines(Vector2 v1, Vector2 v2, Vector2 v3, Color color);

// ---- barriers ----
void vcr_ClearBackground(Color color);
void vcr_BeginMode2D(Camera2D camera);
void vcr_EndMode2D();
void vcr_BeginTextureMode(RenderTexture2D target);
void vcr_EndTextureMode();
void vcr_BeginBlendMode(int mode);
void vcr_EndBlendMode();
void vcr_UpdateTexture(Texture2D texture, const void *pixels);
void vcr_UpdateTextureRec(Texture2D texture, Rectangle rec, const void *pixels);
void vcr_SetTextureFilter(Texture2D texture, int filter);
void vcr_SetTextureWrap(Texture2D texture, int wrap);
void vcr_rl_texture_opaque_set(Texture2D texture, bool opaque);
void vcr_UnloadTexture(Texture2D texture);
void vcr_UnloadFont(Font font);
void vcr_UnloadRenderTexture(RenderTexture2D target);
void vcr_rlBegin(int mode);
void vcr_rlEnd();
void vcr_rlVertex2f(float x, float y);
void vcr_rlColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a);
void vcr_rlTexCoord2f(float x, float y);
void vcr_rlNormal3f(float x, float y, float z);
void vcr_rlSetTexture(unsigned int id);
void vcr_rlDrawQuads(unsigned int texture, const rlQuad *quads, int count);
void vcr_rlPushMatrix();
void vcr_rlPopMatrix();
void vcr_rlLoadIdentity();
void vcr_rlTranslatef(float x, float y, float z);
void vcr_rlRotatef(float angle, float x, float y, float z);
void vcr_rlScalef(float x, float y, float z);
void vcr_rlMultMatrixf(const float *matf);
void vcr_rlDrawRenderBatchActive();
void vcr_rlSetBlendFactors(int glSrcFactor, int glDstFactor, int glEquation);
void vcr_rlSetBlendFactorsSeparate(int glSrcRGB, int glDstRGB, int glSrcAlpha, int glDstAlpha, int glEqRGB,
                                   int glEqAlpha);
void vcr_rlUnloadTexture(unsigned int id);

// ---- texture makers (not barriers; they bump the new texture's version) ----
Texture2D vcr_LoadTexture(const char *fileName);
Texture2D vcr_LoadTextureFromImage(Image image);
Font vcr_LoadFontEx(const char *fileName, int fontSize, const int *codepoints, int codepointCount);
Font vcr_LoadFont(const char *fileName);
Font vcr_LoadFontFromImage(Image image, Color key, int firstChar);
RenderTexture2D vcr_LoadRenderTexture(int width, int height);
