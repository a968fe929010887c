// Images in memory beyond loading and saving: made (gradients, checks, noise, cells, text),
// changed in place (format, size, turns, mirrors, colours, mipmaps) and drawn into (pixels, lines,
// shapes, other images, text). Every function works on the uncompressed formats (1 to 13) and
// leaves a compressed image as it is; drawing clips to the image and writes colours as they are
// (images drawn into images blend by their alpha). Pure functions of memory, any thread, except
// the text ones, which need the layer's fonts (UI thread). New images belong to the caller.
#pragma once

#include <cstddef>

#include "client/rl/rl.h"

// ---- pixels ----
// The colour of pixel index (row by row) of an uncompressed image, and writing one.
Color rl_pixel_get(const Image *image, size_t index);
void rl_pixel_set(Image *image, size_t index, Color color);
// Bytes of the image's data with all its mipmap levels.
size_t rl_image_bytes(Image image);

// ---- new images ----
// direction: degrees, 0 from left to right, 90 from top to bottom.
Image GenImageGradientLinear(int width, int height, int direction, Color start, Color end);
// density 0 to 1: the part of the radius that keeps the inner colour.
Image GenImageGradientRadial(int width, int height, float density, Color inner, Color outer);
Image GenImageGradientSquare(int width, int height, float density, Color inner, Color outer);
Image GenImageChecked(int width, int height, int checksX, int checksY, Color col1, Color col2);
// factor: the share of white pixels.
Image GenImageWhiteNoise(int width, int height, float factor);
Image GenImagePerlinNoise(int width, int height, int offsetX, int offsetY, float scale);
// Cells around one random point per tile of tileSize pixels, brighter away from the points.
Image GenImageCellular(int width, int height, int tileSize);
Image ImageText(const char *text, int fontSize, Color color);
Image ImageTextEx(Font font, const char *text, float fontSize, float spacing, Color tint);
// The part of the image inside rec (clipped to it), in the image's format.
Image ImageFromImage(Image image, Rectangle rec);
// One channel (0 red, 1 green, 2 blue, 3 alpha) as a grey image.
Image ImageFromChannel(Image image, int selectedChannel);

// ---- changes in place ----
void ImageFormat(Image *image, int newFormat);
void ImageAlphaPremultiply(Image *image);
// Smooth (bilinear) and nearest-pixel resizing.
void ImageResize(Image *image, int newWidth, int newHeight);
void ImageResizeNN(Image *image, int newWidth, int newHeight);
// Appends the smaller levels down to 1 x 1 (mipmaps becomes their count).
void ImageMipmaps(Image *image);
void ImageFlipHorizontal(Image *image);
// Turned by degrees (clockwise on screen) into the box that holds it; the corners transparent.
void ImageRotate(Image *image, int degrees);
void ImageRotateCW(Image *image);
void ImageRotateCCW(Image *image);
void ImageColorTint(Image *image, Color color);
void ImageColorInvert(Image *image);
void ImageColorGrayscale(Image *image);
// contrast -100 to 100; brightness -255 to 255.
void ImageColorContrast(Image *image, float contrast);
void ImageColorBrightness(Image *image, int brightness);
void ImageColorReplace(Image *image, Color color, Color replace);
// The box around the pixels whose alpha is above threshold (0 to 1).
Rectangle GetImageAlphaBorder(Image image, float threshold);

// ---- drawing into an image ----
void ImageClearBackground(Image *dst, Color color);
void ImageDrawPixel(Image *dst, int posX, int posY, Color color);
void ImageDrawPixelV(Image *dst, Vector2 position, Color color);
void ImageDrawLine(Image *dst, int startPosX, int startPosY, int endPosX, int endPosY, Color color);
void ImageDrawLineV(Image *dst, Vector2 start, Vector2 end, Color color);
void ImageDrawLineEx(Image *dst, Vector2 start, Vector2 end, int thick, Color color);
void ImageDrawLineStrip(Image *dst, const Vector2 *points, int pointCount, Color color);
void ImageDrawCircle(Image *dst, int centerX, int centerY, int radius, Color color);
void ImageDrawCircleV(Image *dst, Vector2 center, int radius, Color color);
void ImageDrawCircleLines(Image *dst, int centerX, int centerY, int radius, Color color);
void ImageDrawCircleLinesV(Image *dst, Vector2 center, int radius, Color color);
void ImageDrawCircleGradient(Image *dst, Vector2 center, float radius, Color inner, Color outer);
void ImageDrawRectangle(Image *dst, int posX, int posY, int width, int height, Color color);
void ImageDrawRectangleV(Image *dst, Vector2 position, Vector2 size, Color color);
void ImageDrawRectangleRec(Image *dst, Rectangle rec, Color color);
void ImageDrawRectanglePro(Image *dst, Rectangle rec, Vector2 origin, float rotation, Color color);
void ImageDrawRectangleLines(Image *dst, int posX, int posY, int width, int height, Color color);
void ImageDrawRectangleLinesEx(Image *dst, Rectangle rec, int thick, Color color);
void ImageDrawRectangleGradientEx(Image *dst, Rectangle rec, Color topLeft, Color bottomLeft, Color topRight,
                                  Color bottomRight);
void ImageDrawTriangle(Image *dst, Vector2 v1, Vector2 v2, Vector2 v3, Color color);
void ImageDrawTriangleGradient(Image *dst, Vector2 v1, Vector2 v2, Vector2 v3, Color c1, Color c2, Color c3);
void ImageDrawTriangleLines(Image *dst, Vector2 v1, Vector2 v2, Vector2 v3, Color color);
void ImageDrawTriangleFan(Image *dst, const Vector2 *points, int pointCount, Color color);
void ImageDrawTriangleStrip(Image *dst, const Vector2 *points, int pointCount, Color color);
void ImageDrawImage(Image *dst, Image src, int posX, int posY, Color tint);
void ImageDrawImageEx(Image *dst, Image src, Vector2 position, float scale, Color tint);
void ImageDrawImageRec(Image *dst, Image src, Rectangle srcRec, Vector2 position, Color tint);
// srcRec of src stretched into dstRec, turned by rotation degrees about origin.
void ImageDrawImagePro(Image *dst, Image src, Rectangle srcRec, Rectangle dstRec, Vector2 origin, float rotation,
                       Color tint);
void ImageDrawText(Image *dst, const char *text, int posX, int posY, int fontSize, Color color);
void ImageDrawTextEx(Image *dst, Font font, const char *text, Vector2 position, float fontSize, float spacing,
                     Color tint);
void ImageDrawTextPro(Image *dst, Font font, const char *text, Vector2 position, Vector2 origin, float rotation,
                      float fontSize, float spacing, Color tint);
