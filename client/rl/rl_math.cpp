// The maths. A Matrix's element in row r and column c is value [c * 4 + r] of its column-major
// form (m0 the top left, m12 the x of a translation); `mat_to16` and `mat_from16` move between the two.
#include "client/rl/rl_math.h"

#include <cmath>

namespace {

// Copies field by field, by name, so the result does not depend on the order in which Matrix
// declares its members. The array must have room for 16 floats.
void mat_to16(const Matrix &m, float *a) {
    const float v[16] = {m.m0, m.m1, m.m2, m.m3, m.m4, m.m5, m.m6, m.m7, m.m8, m.m9, m.m10, m.m11, m.m12, m.m13, m.m14, m.m15};
    for (int i = 0; i < 16; i++) a[i] = v[i];
}

Matrix mat_from16(const float *a) {
    Matrix m;
    m.m0 = a[0], m.m1 = a[1], m.m2 = a[2], m.m3 = a[3];
    m.m4 = a[4], m.m5 = a[5], m.m6 = a[6], m.m7 = a[7];
    m.m8 = a[8], m.m9 = a[9], m.m10 = a[10], m.m11 = a[11];
    m.m12 = a[12], m.m13 = a[13], m.m14 = a[14], m.m15 = a[15];
    return m;
}

// a * b in the column-vector sense: b applies first.
Matrix col_mul(const Matrix &a, const Matrix &b) {
    float x[16], y[16], r[16];
    mat_to16(a, x);
    mat_to16(b, y);
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float s = 0;
            // x[k * 4 + row] walks along a row of a, while y[c * 4 + k] walks down a column of b.
            // With a a move by 5 in x and b a doubling, m12 comes to 5; with the two swapped it
            // would be 10.
            for (int k = 0; k < 4; k++) s += x[k * 4 + row] * y[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return mat_from16(r);
}

bool nearly(float a, float b) { return FloatEquals(a, b) != 0; }

// Cubic Hermite blend of one component: a and b are the end values, ta and tb the tangents there.
// The four weights are 1, 0, 0, 0 at t = 0 and 0, 0, 1, 0 at t = 1, so the curve meets both ends;
// at t = 0.5 they are 0.5, 0.125, 0.5 and -0.125.
float hermite(float a, float ta, float b, float tb, float t) {
    const float t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * a + (t3 - 2 * t2 + t) * ta + (-2 * t3 + 3 * t2) * b + (t3 - t2) * tb;
}

}  // namespace

// ---- numbers ----

float Clamp(float value, float min, float max) {
    // The lower bound is applied first, so max wins if the bounds are crossed: Clamp(5, 10, 0)
    // gives 0. A NaN fails both comparisons and comes back as NaN.
    const float v = value < min ? min : value;
    return v > max ? max : v;
}
// The amount is not clamped, so values outside 0 to 1 extrapolate: Lerp(10, 20, 1.5) is 25.
float Lerp(float start, float end, float amount) { return start + amount * (end - start); }
// The inverse of Lerp: Normalize(15, 10, 20) is 0.5. Start and end must differ, because their
// difference is the divisor.
float Normalize(float value, float start, float end) { return (value - start) / (end - start); }
float Remap(float value, float inputStart, float inputEnd, float outputStart, float outputEnd) {
    return (value - inputStart) / (inputEnd - inputStart) * (outputEnd - outputStart) + outputStart;
}
// The floor rounds towards minus infinity, which also brings values below min into range:
// Wrap(-90, 0, 360) has a floor of -1 and gives 270. A value equal to max wraps round to min.
float Wrap(float value, float min, float max) { return value - (max - min) * std::floor((value - min) / (max - min)); }
int FloatEquals(float x, float y) {
    // The inner 1.0f makes the tolerance absolute for magnitudes up to 1 and proportional above
    // that: near 1000 a difference of about 0.001 still counts as equal. Without it, numbers close
    // to zero would almost never match. A NaN equals nothing, itself included.
    return std::fabs(x - y) <= RL_EPSILON * std::fmax(1.0f, std::fmax(std::fabs(x), std::fabs(y))) ? 1 : 0;
}

// ---- Vector2 ----

Vector2 Vector2Zero() { return {0, 0}; }
Vector2 Vector2One() { return {1, 1}; }
Vector2 Vector2Add(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
Vector2 Vector2AddValue(Vector2 v, float add) { return {v.x + add, v.y + add}; }
Vector2 Vector2Subtract(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
Vector2 Vector2SubtractValue(Vector2 v, float sub) { return {v.x - sub, v.y - sub}; }
float Vector2Length(Vector2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
float Vector2LengthSqr(Vector2 v) { return v.x * v.x + v.y * v.y; }
float Vector2DotProduct(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
float Vector2CrossProduct(Vector2 a, Vector2 b) { return a.x * b.y - a.y * b.x; }
float Vector2Distance(Vector2 a, Vector2 b) { return Vector2Length(Vector2Subtract(a, b)); }
float Vector2DistanceSqr(Vector2 a, Vector2 b) { return Vector2LengthSqr(Vector2Subtract(a, b)); }
// Cross and dot carry the same factor of both lengths, which atan2 cancels, so neither vector need
// be normalised. The result lies within -pi to pi: from (1, 0) to (0, 1) is +pi/2, the reverse is
// -pi/2.
float Vector2Angle(Vector2 a, Vector2 b) { return std::atan2(Vector2CrossProduct(a, b), Vector2DotProduct(a, b)); }
// The minus sign turns the y-down angle into one that grows counter-clockwise as seen on screen: a
// line from (0, 0) to (0, -1), straight up, gives +pi/2.
float Vector2LineAngle(Vector2 start, Vector2 end) { return -std::atan2(end.y - start.y, end.x - start.x); }
Vector2 Vector2Scale(Vector2 v, float s) { return {v.x * s, v.y * s}; }
Vector2 Vector2Multiply(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
Vector2 Vector2Negate(Vector2 v) { return {-v.x, -v.y}; }
Vector2 Vector2Divide(Vector2 a, Vector2 b) { return {a.x / b.x, a.y / b.y}; }
Vector2 Vector2Normalize(Vector2 v) {
    const float len = Vector2Length(v);
    // A zero vector has no direction and comes back unchanged instead of being divided by zero.
    return len > 0 ? Vector2Scale(v, 1.0f / len) : v;
}
// Treats v as the point (x, y, 0, 1), so the translation applies and the z column drops out. There
// is no divide by w.
Vector2 Vector2Transform(Vector2 v, Matrix m) {
    return {m.m0 * v.x + m.m4 * v.y + m.m12, m.m1 * v.x + m.m5 * v.y + m.m13};
}
Vector2 Vector2Lerp(Vector2 a, Vector2 b, float t) { return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t)}; }
// The normal n must be of unit length. For v = (1, -1) and n = (0, 1) the dot product is -1, so 2n
// is added and the result is (1, 1).
Vector2 Vector2Reflect(Vector2 v, Vector2 n) { return Vector2Subtract(v, Vector2Scale(n, 2 * Vector2DotProduct(v, n))); }
Vector2 Vector2Min(Vector2 a, Vector2 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y)}; }
Vector2 Vector2Max(Vector2 a, Vector2 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)}; }
// Turns the x axis towards the y axis: (1, 0) by pi/2 becomes (0, 1), which looks clockwise where
// y points down.
Vector2 Vector2Rotate(Vector2 v, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {v.x * c - v.y * s, v.x * s + v.y * c};
}
Vector2 Vector2MoveTowards(Vector2 v, Vector2 target, float maxDistance) {
    const Vector2 d = Vector2Subtract(target, v);
    const float dist = Vector2Length(d);
    // Returning target itself avoids overshooting and rounding error, and the zero test keeps the
    // division below valid. A negative maxDistance never snaps and moves away instead: from (0, 0)
    // towards (10, 0), 3 gives (3, 0) and -3 gives (-3, 0).
    if (dist == 0 || (maxDistance >= 0 && dist <= maxDistance)) return target;
    return Vector2Add(v, Vector2Scale(d, maxDistance / dist));
}
Vector2 Vector2Invert(Vector2 v) { return {1.0f / v.x, 1.0f / v.y}; }
Vector2 Vector2Clamp(Vector2 v, Vector2 min, Vector2 max) { return {Clamp(v.x, min.x, max.x), Clamp(v.y, min.y, max.y)}; }
// Limits the length and keeps the direction: (3, 4) has length 5, so with a maximum of 2.5 it
// becomes (1.5, 2). A zero vector stays zero even when min is positive, as there is no direction
// to stretch it along.
Vector2 Vector2ClampValue(Vector2 v, float min, float max) {
    const float len = Vector2Length(v);
    if (len <= 0) return v;
    const float want = Clamp(len, min, max);
    return Vector2Scale(v, want / len);
}
int Vector2Equals(Vector2 p, Vector2 q) { return nearly(p.x, q.x) && nearly(p.y, q.y) ? 1 : 0; }
Vector2 Vector2Refract(Vector2 v, Vector2 n, float r) {
    const float dot = Vector2DotProduct(v, n);
    // By Snell's law d is the squared cosine of the refracted angle. With r = 1.5 and dot = -0.5
    // it is 1 - 2.25 * 0.75 = -0.6875, so no refracted ray exists; the test has to come before the
    // square root.
    float d = 1.0f - r * r * (1.0f - dot * dot);
    if (d < 0) return {0, 0};
    d = std::sqrt(d);
    // The normal must face against v, making dot negative. Head on, with r = 1 and dot = -1, r *
    // dot + d is 0 and v passes through unchanged.
    return Vector2Subtract(Vector2Scale(v, r), Vector2Scale(n, r * dot + d));
}

// ---- Vector3 ----

Vector3 Vector3Zero() { return {0, 0, 0}; }
Vector3 Vector3One() { return {1, 1, 1}; }
Vector3 Vector3Add(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 Vector3AddValue(Vector3 v, float add) { return {v.x + add, v.y + add, v.z + add}; }
Vector3 Vector3Subtract(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Vector3SubtractValue(Vector3 v, float sub) { return {v.x - sub, v.y - sub, v.z - sub}; }
Vector3 Vector3Scale(Vector3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
Vector3 Vector3Multiply(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// Right-handed: x cross y gives z. Swapping the arguments flips the sign, which the callers that
// build axes depend on.
Vector3 Vector3CrossProduct(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vector3 Vector3Perpendicular(Vector3 v) {
    // Crossed with the axis along which v is shortest.
    Vector3 axis{1, 0, 0};
    // The smallest component marks the axis furthest from v's direction, so the product vanishes
    // only for a zero v. Ties keep the earlier axis: (0, 0, 5) is crossed with x and gives (0, 5,
    // 0). The result is not normalised.
    float least = std::fabs(v.x);
    if (std::fabs(v.y) < least) least = std::fabs(v.y), axis = {0, 1, 0};
    if (std::fabs(v.z) < least) axis = {0, 0, 1};
    return Vector3CrossProduct(v, axis);
}
float Vector3Length(Vector3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
float Vector3LengthSqr(Vector3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
float Vector3DotProduct(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Vector3Distance(Vector3 a, Vector3 b) { return Vector3Length(Vector3Subtract(a, b)); }
float Vector3DistanceSqr(Vector3 a, Vector3 b) { return Vector3LengthSqr(Vector3Subtract(a, b)); }
float Vector3Angle(Vector3 a, Vector3 b) {
    // Using atan2 keeps precision for nearly parallel vectors, where acos of the dot product would
    // lose it, and needs no unit inputs. The angle is unsigned, from 0 to pi.
    return std::atan2(Vector3Length(Vector3CrossProduct(a, b)), Vector3DotProduct(a, b));
}
Vector3 Vector3Negate(Vector3 v) { return {-v.x, -v.y, -v.z}; }
Vector3 Vector3Divide(Vector3 a, Vector3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
Vector3 Vector3Normalize(Vector3 v) {
    const float len = Vector3Length(v);
    return len > 0 ? Vector3Scale(v, 1.0f / len) : v;
}
Vector3 Vector3Project(Vector3 a, Vector3 b) {
    // Dividing by the squared length means b need not be a unit vector: (3, 4, 0) onto (2, 0, 0)
    // is 6 / 4 * b = (3, 0, 0). A zero b projects to zero, so Vector3Reject then returns a
    // unchanged.
    const float bb = Vector3DotProduct(b, b);
    return bb > 0 ? Vector3Scale(b, Vector3DotProduct(a, b) / bb) : Vector3Zero();
}
Vector3 Vector3Reject(Vector3 a, Vector3 b) { return Vector3Subtract(a, Vector3Project(a, b)); }
void Vector3OrthoNormalize(Vector3 *v1, Vector3 *v2) {
    *v1 = Vector3Normalize(*v1);
    // v1 must already be unit length here: vn and v1 are then perpendicular units, and their
    // product is a unit vector without another normalisation. If the inputs are parallel, vn is
    // zero and so v2 ends up zero. Both pointers must be valid.
    const Vector3 vn = Vector3Normalize(Vector3CrossProduct(*v1, *v2));
    *v2 = Vector3CrossProduct(vn, *v1);
}
// Takes v as a point with w = 1 and ignores the matrix's bottom row, so it suits affine matrices.
// A projection needs QuaternionTransform and a divide by w, as in Vector3Unproject.
Vector3 Vector3Transform(Vector3 v, Matrix m) {
    return {m.m0 * v.x + m.m4 * v.y + m.m8 * v.z + m.m12, m.m1 * v.x + m.m5 * v.y + m.m9 * v.z + m.m13,
            m.m2 * v.x + m.m6 * v.y + m.m10 * v.z + m.m14};
}
Vector3 Vector3RotateByQuaternion(Vector3 v, Quaternion q) {
    // v + 2w (u x v) + 2 u x (u x v), u the quaternion's vector part.
    const Vector3 u{q.x, q.y, q.z};
    // Holds for a unit quaternion only. For a quarter turn about z, u = (0, 0, 0.707) and w =
    // 0.707: v = (1, 0, 0) gives uv = (0, 0.707, 0) and uuv = (-0.5, 0, 0), which add up to (0, 1,
    // 0).
    const Vector3 uv = Vector3CrossProduct(u, v), uuv = Vector3CrossProduct(u, uv);
    return Vector3Add(v, Vector3Add(Vector3Scale(uv, 2 * q.w), Vector3Scale(uuv, 2)));
}
// Rodrigues' formula: the part of v across the axis turns, the part along it is kept. The axis may
// have any length except zero, since a zero axis would leave only v scaled by the cosine.
Vector3 Vector3RotateByAxisAngle(Vector3 v, Vector3 axis, float angle) {
    const Vector3 k = Vector3Normalize(axis);
    const float c = std::cos(angle), s = std::sin(angle);
    return Vector3Add(Vector3Add(Vector3Scale(v, c), Vector3Scale(Vector3CrossProduct(k, v), s)),
                      Vector3Scale(k, Vector3DotProduct(k, v) * (1 - c)));
}
Vector3 Vector3MoveTowards(Vector3 v, Vector3 target, float maxDistance) {
    const Vector3 d = Vector3Subtract(target, v);
    const float dist = Vector3Length(d);
    if (dist == 0 || (maxDistance >= 0 && dist <= maxDistance)) return target;
    return Vector3Add(v, Vector3Scale(d, maxDistance / dist));
}
Vector3 Vector3Lerp(Vector3 a, Vector3 b, float t) { return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t), Lerp(a.z, b.z, t)}; }
Vector3 Vector3CubicHermite(Vector3 v1, Vector3 t1, Vector3 v2, Vector3 t2, float t) {
    return {hermite(v1.x, t1.x, v2.x, t2.x, t), hermite(v1.y, t1.y, v2.y, t2.y, t), hermite(v1.z, t1.z, v2.z, t2.z, t)};
}
Vector3 Vector3Reflect(Vector3 v, Vector3 n) { return Vector3Subtract(v, Vector3Scale(n, 2 * Vector3DotProduct(v, n))); }
Vector3 Vector3Min(Vector3 a, Vector3 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
Vector3 Vector3Max(Vector3 a, Vector3 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }
Vector3 Vector3Barycenter(Vector3 p, Vector3 a, Vector3 b, Vector3 c) {
    // Solves p - a = y * (b - a) + z * (c - a) by Cramer's rule on dot products; a point off the
    // plane gets the weights of its projection. For a = (0, 0, 0), b = (4, 0, 0), c = (0, 4, 0)
    // and p = (1, 1, 0), den is 256, y and z are 64 / 256 = 0.25, and the weight of a is 0.5.
    const Vector3 v0 = Vector3Subtract(b, a), v1 = Vector3Subtract(c, a), v2 = Vector3Subtract(p, a);
    const float d00 = Vector3DotProduct(v0, v0), d01 = Vector3DotProduct(v0, v1), d11 = Vector3DotProduct(v1, v1);
    const float d20 = Vector3DotProduct(v2, v0), d21 = Vector3DotProduct(v2, v1);
    // Four times the squared area of the triangle, so the three corners must not lie on one line.
    const float den = d00 * d11 - d01 * d01;
    const float y = (d11 * d20 - d01 * d21) / den, z = (d00 * d21 - d01 * d20) / den;
    return {1.0f - (y + z), y, z};
}
Vector3 Vector3Unproject(Vector3 source, Matrix projection, Matrix view) {
    // The product takes a world point through the view and then the projection; its inverse undoes
    // both in one step. Both matrices together must be invertible.
    const Matrix inv = MatrixInvert(MatrixMultiply(view, projection));
    const Quaternion q = QuaternionTransform(Quaternion{source.x, source.y, source.z, 1}, inv);
    // The inverse of a perspective projection leaves w different from 1, and the point is only in
    // world units after this divide.
    return {q.x / q.w, q.y / q.w, q.z / q.w};
}
float3 Vector3ToFloatV(Vector3 v) { return float3{{v.x, v.y, v.z}}; }
Vector3 Vector3Invert(Vector3 v) { return {1.0f / v.x, 1.0f / v.y, 1.0f / v.z}; }
Vector3 Vector3Clamp(Vector3 v, Vector3 min, Vector3 max) {
    return {Clamp(v.x, min.x, max.x), Clamp(v.y, min.y, max.y), Clamp(v.z, min.z, max.z)};
}
Vector3 Vector3ClampValue(Vector3 v, float min, float max) {
    const float len = Vector3Length(v);
    if (len <= 0) return v;
    return Vector3Scale(v, Clamp(len, min, max) / len);
}
int Vector3Equals(Vector3 p, Vector3 q) { return nearly(p.x, q.x) && nearly(p.y, q.y) && nearly(p.z, q.z) ? 1 : 0; }
Vector3 Vector3Refract(Vector3 v, Vector3 n, float r) {
    const float dot = Vector3DotProduct(v, n);
    float d = 1.0f - r * r * (1.0f - dot * dot);
    if (d < 0) return {0, 0, 0};
    d = std::sqrt(d);
    return Vector3Subtract(Vector3Scale(v, r), Vector3Scale(n, r * dot + d));
}

// ---- Vector4 ----

Vector4 Vector4Zero() { return {0, 0, 0, 0}; }
Vector4 Vector4One() { return {1, 1, 1, 1}; }
Vector4 Vector4Add(Vector4 a, Vector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vector4 Vector4AddValue(Vector4 v, float add) { return {v.x + add, v.y + add, v.z + add, v.w + add}; }
Vector4 Vector4Subtract(Vector4 a, Vector4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vector4 Vector4SubtractValue(Vector4 v, float sub) { return {v.x - sub, v.y - sub, v.z - sub, v.w - sub}; }
// The quaternion functions also rest on this and on Vector4Normalize, so a change here reaches
// them as well.
float Vector4Length(Vector4 v) { return std::sqrt(Vector4LengthSqr(v)); }
float Vector4LengthSqr(Vector4 v) { return v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w; }
float Vector4DotProduct(Vector4 a, Vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
float Vector4Distance(Vector4 a, Vector4 b) { return Vector4Length(Vector4Subtract(a, b)); }
float Vector4DistanceSqr(Vector4 a, Vector4 b) { return Vector4LengthSqr(Vector4Subtract(a, b)); }
Vector4 Vector4Scale(Vector4 v, float s) { return {v.x * s, v.y * s, v.z * s, v.w * s}; }
Vector4 Vector4Multiply(Vector4 a, Vector4 b) { return {a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
Vector4 Vector4Negate(Vector4 v) { return {-v.x, -v.y, -v.z, -v.w}; }
Vector4 Vector4Divide(Vector4 a, Vector4 b) { return {a.x / b.x, a.y / b.y, a.z / b.z, a.w / b.w}; }
Vector4 Vector4Normalize(Vector4 v) {
    const float len = Vector4Length(v);
    return len > 0 ? Vector4Scale(v, 1.0f / len) : v;
}
Vector4 Vector4Min(Vector4 a, Vector4 b) {
    return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z), std::fmin(a.w, b.w)};
}
Vector4 Vector4Max(Vector4 a, Vector4 b) {
    return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z), std::fmax(a.w, b.w)};
}
Vector4 Vector4Lerp(Vector4 a, Vector4 b, float t) {
    return {Lerp(a.x, b.x, t), Lerp(a.y, b.y, t), Lerp(a.z, b.z, t), Lerp(a.w, b.w, t)};
}
Vector4 Vector4MoveTowards(Vector4 v, Vector4 target, float maxDistance) {
    const Vector4 d = Vector4Subtract(target, v);
    const float dist = Vector4Length(d);
    if (dist == 0 || (maxDistance >= 0 && dist <= maxDistance)) return target;
    return Vector4Add(v, Vector4Scale(d, maxDistance / dist));
}
Vector4 Vector4Invert(Vector4 v) { return {1.0f / v.x, 1.0f / v.y, 1.0f / v.z, 1.0f / v.w}; }
int Vector4Equals(Vector4 p, Vector4 q) {
    return nearly(p.x, q.x) && nearly(p.y, q.y) && nearly(p.z, q.z) && nearly(p.w, q.w) ? 1 : 0;
}

// ---- Matrix ----

namespace {

// The 2 x 2 minors of the first two and the last two columns, by which a 4 x 4 determinant and
// inverse expand (Laplace).
struct minors {
    // s belongs to the first two columns, c to the last two. Both list the row pairs in the order
    // 01, 02, 03, 12, 13, 23.
    float s[6], c[6];
    // Each s meets the c of the two remaining rows: s[0], rows 01, goes with c[5], rows 23. The
    // signs are those of the row permutations.
    float det() const { return s[0] * c[5] - s[1] * c[4] + s[2] * c[3] + s[3] * c[2] - s[4] * c[1] + s[5] * c[0]; }
};

// Expects the column-major array of mat_to16. The order of the entries is fixed by det and by
// MatrixInvert, which pick them by index.
minors minors_of(const float *a) {
    return minors{{a[0] * a[5] - a[4] * a[1], a[0] * a[6] - a[4] * a[2], a[0] * a[7] - a[4] * a[3],
                   a[1] * a[6] - a[5] * a[2], a[1] * a[7] - a[5] * a[3], a[2] * a[7] - a[6] * a[3]},
                  {a[8] * a[13] - a[12] * a[9], a[8] * a[14] - a[12] * a[10], a[8] * a[15] - a[12] * a[11],
                   a[9] * a[14] - a[13] * a[10], a[9] * a[15] - a[13] * a[11], a[10] * a[15] - a[14] * a[11]}};
}

}  // namespace

float MatrixDeterminant(Matrix mat) {
    float a[16];
    mat_to16(mat, a);
    return minors_of(a).det();
}
float MatrixTrace(Matrix m) { return m.m0 + m.m5 + m.m10 + m.m15; }
Matrix MatrixTranspose(Matrix m) {
    // A second array is needed, since writing into a would overwrite elements not yet read.
    float a[16], t[16];
    mat_to16(m, a);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) t[c * 4 + r] = a[r * 4 + c];
    return mat_from16(t);
}
Matrix MatrixInvert(Matrix mat) {
    float a[16];
    mat_to16(mat, a);
    const minors m = minors_of(a);
    const float s0 = m.s[0], s1 = m.s[1], s2 = m.s[2], s3 = m.s[3], s4 = m.s[4], s5 = m.s[5];
    const float c0 = m.c[0], c1 = m.c[1], c2 = m.c[2], c3 = m.c[3], c4 = m.c[4], c5 = m.c[5];
    const float det = m.det();
    // The matrix must have a non-zero determinant; with zero, this is infinite and the result
    // fills with infinities or NaN. MatrixDeterminant lets a caller test beforehand.
    const float id = 1.0f / det;
    float r[16];
    // From here each element is a cofactor, already transposed, times 1 / det. For a uniform scale
    // of 2, a[5] = 2, c5 = 2 and det = 8, so r[0] = 4 / 8 = 0.5.
    r[0] = (a[5] * c5 - a[6] * c4 + a[7] * c3) * id;
    r[1] = (-a[1] * c5 + a[2] * c4 - a[3] * c3) * id;
    r[2] = (a[13] * s5 - a[14] * s4 + a[15] * s3) * id;
    r[3] = (-a[9] * s5 + a[10] * s4 - a[11] * s3) * id;
    r[4] = (-a[4] * c5 + a[6] * c2 - a[7] * c1) * id;
    r[5] = (a[0] * c5 - a[2] * c2 + a[3] * c1) * id;
    r[6] = (-a[12] * s5 + a[14] * s2 - a[15] * s1) * id;
    r[7] = (a[8] * s5 - a[10] * s2 + a[11] * s1) * id;
    r[8] = (a[4] * c4 - a[5] * c2 + a[7] * c0) * id;
    r[9] = (-a[0] * c4 + a[1] * c2 - a[3] * c0) * id;
    r[10] = (a[12] * s4 - a[13] * s2 + a[15] * s0) * id;
    r[11] = (-a[8] * s4 + a[9] * s2 - a[11] * s0) * id;
    r[12] = (-a[4] * c3 + a[5] * c1 - a[6] * c0) * id;
    r[13] = (a[0] * c3 - a[1] * c1 + a[2] * c0) * id;
    r[14] = (-a[12] * s3 + a[13] * s1 - a[14] * s0) * id;
    r[15] = (a[8] * s3 - a[9] * s1 + a[10] * s0) * id;
    return mat_from16(r);
}
Matrix MatrixIdentity() {
    Matrix m{};
    m.m0 = m.m5 = m.m10 = m.m15 = 1;
    return m;
}
Matrix MatrixAdd(Matrix l, Matrix r) {
    float a[16], b[16];
    mat_to16(l, a);
    mat_to16(r, b);
    for (int i = 0; i < 16; i++) a[i] += b[i];
    return mat_from16(a);
}
Matrix MatrixSubtract(Matrix l, Matrix r) {
    float a[16], b[16];
    mat_to16(l, a);
    mat_to16(r, b);
    for (int i = 0; i < 16; i++) a[i] -= b[i];
    return mat_from16(a);
}
// The swap turns the column-vector product into reading order: a scale by 2 then a translation by
// 5 takes x = 1 to 7, while the arguments reversed give 12.
Matrix MatrixMultiply(Matrix left, Matrix right) { return col_mul(right, left); }
Matrix MatrixMultiplyValue(Matrix left, float value) {
    float a[16];
    mat_to16(left, a);
    for (float &v : a) v *= value;
    return mat_from16(a);
}
Matrix MatrixTranslate(float x, float y, float z) {
    Matrix m = MatrixIdentity();
    m.m12 = x, m.m13 = y, m.m14 = z;
    return m;
}
// The matrix form of Vector3RotateByAxisAngle; each group of three assignments below fills a
// column, the image of one axis. The axis is normalised here but must not be zero.
Matrix MatrixRotate(Vector3 axis, float angle) {
    const Vector3 k = Vector3Normalize(axis);
    const float x = k.x, y = k.y, z = k.z, c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    Matrix r = MatrixIdentity();
    r.m0 = x * x * t + c, r.m1 = y * x * t + z * s, r.m2 = z * x * t - y * s;
    r.m4 = x * y * t - z * s, r.m5 = y * y * t + c, r.m6 = z * y * t + x * s;
    r.m8 = x * z * t + y * s, r.m9 = y * z * t - x * s, r.m10 = z * z * t + c;
    return r;
}
Matrix MatrixRotateX(float angle) {
    Matrix m = MatrixIdentity();
    const float c = std::cos(angle), s = std::sin(angle);
    m.m5 = c, m.m6 = s, m.m9 = -s, m.m10 = c;
    return m;
}
Matrix MatrixRotateY(float angle) {
    Matrix m = MatrixIdentity();
    const float c = std::cos(angle), s = std::sin(angle);
    // The signs are opposite to those in the X and Z versions because a positive turn about y
    // carries z towards x.
    m.m0 = c, m.m2 = -s, m.m8 = s, m.m10 = c;
    return m;
}
Matrix MatrixRotateZ(float angle) {
    Matrix m = MatrixIdentity();
    const float c = std::cos(angle), s = std::sin(angle);
    m.m0 = c, m.m1 = s, m.m4 = -s, m.m5 = c;
    return m;
}
// The innermost factor acts first, so nesting X deepest makes it the first rotation.
// QuaternionFromEuler uses the same order.
Matrix MatrixRotateXYZ(Vector3 a) { return col_mul(MatrixRotateZ(a.z), col_mul(MatrixRotateY(a.y), MatrixRotateX(a.x))); }
Matrix MatrixRotateZYX(Vector3 a) { return col_mul(MatrixRotateX(a.x), col_mul(MatrixRotateY(a.y), MatrixRotateZ(a.z))); }
Matrix MatrixScale(float x, float y, float z) {
    Matrix m = MatrixIdentity();
    m.m0 = x, m.m5 = y, m.m10 = z;
    return m;
}
Matrix MatrixFrustum(double l, double r, double b, double t, double n, double f) {
    // Starts from zeros and not the identity, because m15 must stay 0 for w to be exactly -z.
    Matrix m{};
    m.m0 = float(2 * n / (r - l));
    m.m5 = float(2 * n / (t - b));
    m.m8 = float((r + l) / (r - l));
    m.m9 = float((t + b) / (t - b));
    m.m10 = float(-(f + n) / (f - n));
    // Together with m14 this maps z = -n to -1 and z = -f to +1 after the divide by w. With n = 1
    // and f = 3, m10 = -2 and m14 = -3: z = -3 gives 3 over w = 3. Both distances must be positive
    // and different.
    m.m11 = -1;
    m.m14 = float(-2 * f * n / (f - n));
    return m;
}
Matrix MatrixPerspective(double fovY, double aspect, double n, double f) {
    // Half the view's height on the near plane: fovY is the full vertical angle, so a right angle
    // with n = 1 gives top = 1. The aspect is width over height.
    const double top = n * std::tan(fovY / 2), right = top * aspect;
    return MatrixFrustum(-right, right, -top, top, n, f);
}
Matrix MatrixOrtho(double l, double r, double b, double t, double n, double f) {
    // The identity leaves m15 at 1 and the rest of the bottom row at 0, so w stays 1 and size does
    // not shrink with depth. For l = 0 and r = 800, m0 = 0.0025 and m12 = -1, taking x = 800 to
    // +1.
    Matrix m = MatrixIdentity();
    m.m0 = float(2 / (r - l));
    m.m5 = float(2 / (t - b));
    m.m10 = float(-2 / (f - n));
    m.m12 = float(-(r + l) / (r - l));
    m.m13 = float(-(t + b) / (t - b));
    m.m14 = float(-(f + n) / (f - n));
    return m;
}
Matrix MatrixLookAt(Vector3 eye, Vector3 target, Vector3 up) {
    // Points from the target back to the eye, because the camera looks down its negative z axis.
    // The eye and target must differ.
    const Vector3 vz = Vector3Normalize(Vector3Subtract(eye, target));
    // Needs an up that is not parallel to the view direction, or the product is zero. Up need not
    // be perpendicular or of unit length, as vy is rebuilt from the other two axes.
    const Vector3 vx = Vector3Normalize(Vector3CrossProduct(up, vz));
    const Vector3 vy = Vector3CrossProduct(vz, vx);
    Matrix m = MatrixIdentity();
    // The camera axes go in as rows, which is the inverse of the camera's rotation; the negated
    // dot products then bring the eye itself to the origin.
    m.m0 = vx.x, m.m4 = vx.y, m.m8 = vx.z, m.m12 = -Vector3DotProduct(vx, eye);
    m.m1 = vy.x, m.m5 = vy.y, m.m9 = vy.z, m.m13 = -Vector3DotProduct(vy, eye);
    m.m2 = vz.x, m.m6 = vz.y, m.m10 = vz.z, m.m14 = -Vector3DotProduct(vz, eye);
    return m;
}
float16 MatrixToFloatV(Matrix mat) {
    float16 r;
    mat_to16(mat, r.v);
    return r;
}
Matrix MatrixCompose(Vector3 translation, Quaternion rotation, Vector3 scale) {
    // Scales first, then rotates, then translates. The rotation must be a unit quaternion, since
    // QuaternionToMatrix does not normalise.
    return col_mul(MatrixTranslate(translation.x, translation.y, translation.z),
               col_mul(QuaternionToMatrix(rotation), MatrixScale(scale.x, scale.y, scale.z)));
}
void MatrixDecompose(Matrix m, Vector3 *translation, Quaternion *rotation, Vector3 *scale) {
    if (translation) *translation = {m.m12, m.m13, m.m14};
    // The length of each basis column is the scale along that axis, provided the matrix has no
    // shear. Lengths lose the sign: a scale of (1, -1, 1) comes back as (-1, 1, 1) with a half
    // turn about z, which composes to the same matrix.
    Vector3 s{Vector3Length({m.m0, m.m1, m.m2}), Vector3Length({m.m4, m.m5, m.m6}), Vector3Length({m.m8, m.m9, m.m10})};
    // A mirrored matrix keeps its mirror in the x scale.
    if (MatrixDeterminant(m) < 0) s.x = -s.x;
    if (scale) *scale = s;
    if (!rotation) return;
    Matrix r = MatrixIdentity();
    // Dividing by the signed scale removes the mirror too, leaving a proper rotation for
    // QuaternionFromMatrix. A zero scale keeps the identity's column instead of dividing by zero.
    if (s.x != 0) r.m0 = m.m0 / s.x, r.m1 = m.m1 / s.x, r.m2 = m.m2 / s.x;
    if (s.y != 0) r.m4 = m.m4 / s.y, r.m5 = m.m5 / s.y, r.m6 = m.m6 / s.y;
    if (s.z != 0) r.m8 = m.m8 / s.z, r.m9 = m.m9 / s.z, r.m10 = m.m10 / s.z;
    *rotation = QuaternionFromMatrix(r);
}

// ---- Quaternion ----

Quaternion QuaternionIdentity() { return {0, 0, 0, 1}; }
float QuaternionLength(Quaternion q) { return Vector4Length(q); }
Quaternion QuaternionNormalize(Quaternion q) { return Vector4Normalize(q); }
Quaternion QuaternionInvert(Quaternion q) {
    const float l = Vector4LengthSqr(q);
    if (l == 0) return q;
    // The conjugate over the squared length, which is a true inverse even for a quaternion that is
    // not of unit length.
    return {-q.x / l, -q.y / l, -q.z / l, q.w / l};
}
// The Hamilton product: as rotations, b applies first and then a, the opposite of the argument
// order of MatrixMultiply.
Quaternion QuaternionMultiply(Quaternion a, Quaternion b) {
    return {a.x * b.w + a.w * b.x + a.y * b.z - a.z * b.y, a.y * b.w + a.w * b.y + a.z * b.x - a.x * b.z,
            a.z * b.w + a.w * b.z + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
// Blends the signs as given and does not look for the shorter way round; QuaternionSlerp flips b
// before it calls this.
Quaternion QuaternionNlerp(Quaternion a, Quaternion b, float t) { return QuaternionNormalize(Vector4Lerp(a, b, t)); }
Quaternion QuaternionSlerp(Quaternion a, Quaternion b, float t) {
    float c = Vector4DotProduct(a, b);
    // q and -q are the same rotation, so negating b when the dot product is negative makes the
    // path take the shorter arc.
    if (c < 0) {
        b = Vector4Negate(b);
        c = -c;
    }
    // Rounding can push the cosine of equal quaternions past 1, where acos would return NaN.
    if (c >= 1.0f) return a;
    // Below about 18 degrees between the two, the normalised blend stays very close to the true
    // arc and avoids dividing by a small sine.
    if (c > 0.95f) return QuaternionNlerp(a, b, t);
    const float half = std::acos(c), s = std::sqrt(1.0f - c * c);
    if (std::fabs(s) < RL_EPSILON) return Vector4Lerp(a, b, 0.5f);
    // For c = 0.5 the angle is 60 degrees, and at t = 0.5 both weights are 0.5 / 0.866 = 0.577,
    // which keeps the result at unit length.
    const float ra = std::sin((1 - t) * half) / s, rb = std::sin(t * half) / s;
    return Vector4Add(Vector4Scale(a, ra), Vector4Scale(b, rb));
}
Quaternion QuaternionCubicHermiteSpline(Quaternion q1, Quaternion out1, Quaternion q2, Quaternion in2, float t) {
    // Blending component by component leaves the unit sphere, hence the normalisation.
    return QuaternionNormalize({hermite(q1.x, out1.x, q2.x, in2.x, t), hermite(q1.y, out1.y, q2.y, in2.y, t),
                                hermite(q1.z, out1.z, q2.z, in2.z, t), hermite(q1.w, out1.w, q2.w, in2.w, t)});
}
Quaternion QuaternionFromVector3ToVector3(Vector3 from, Vector3 to) {
    const float c = Vector3DotProduct(from, to);
    const Vector3 x = Vector3CrossProduct(from, to);
    // Adding 1 to the cosine yields the half-angle quaternion once normalised, with no
    // trigonometry: x to y gives (0, 0, 1, 1), a quarter turn about z. Both inputs must be unit
    // vectors and not opposite.
    return QuaternionNormalize({x.x, x.y, x.z, 1.0f + c});
}
Quaternion QuaternionFromMatrix(Matrix m) {
    // Rows and columns: r<row><column>.
    const float r00 = m.m0, r11 = m.m5, r22 = m.m10, r01 = m.m4, r02 = m.m8, r10 = m.m1, r12 = m.m9, r20 = m.m2, r21 = m.m6;
    // The matrix must be a pure rotation without scale. Choosing the branch by trace and largest
    // diagonal element keeps the square root, and so the divisor, well away from zero.
    const float trace = r00 + r11 + r22;
    Quaternion q;
    if (trace > 0) {
        // Here s is 1 / (4w): the identity has trace 3, so s = 0.25 and w = 1.
        const float s = 0.5f / std::sqrt(trace + 1.0f);
        q = {(r21 - r12) * s, (r02 - r20) * s, (r10 - r01) * s, 0.25f / s};
    } else if (r00 > r11 && r00 > r22) {
        // In this and the next two branches s is four times the component on the largest diagonal.
        // A half turn about x has diagonal 1, -1, -1, so s = 4 and x = 1.
        const float s = 2.0f * std::sqrt(1.0f + r00 - r11 - r22);
        q = {0.25f * s, (r01 + r10) / s, (r02 + r20) / s, (r21 - r12) / s};
    } else if (r11 > r22) {
        const float s = 2.0f * std::sqrt(1.0f + r11 - r00 - r22);
        q = {(r01 + r10) / s, 0.25f * s, (r12 + r21) / s, (r02 - r20) / s};
    } else {
        const float s = 2.0f * std::sqrt(1.0f + r22 - r00 - r11);
        q = {(r02 + r20) / s, (r12 + r21) / s, 0.25f * s, (r10 - r01) / s};
    }
    return q;
}
Matrix QuaternionToMatrix(Quaternion q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Matrix m = MatrixIdentity();
    m.m0 = 1 - 2 * (y * y + z * z), m.m1 = 2 * (x * y + z * w), m.m2 = 2 * (x * z - y * w);
    m.m4 = 2 * (x * y - z * w), m.m5 = 1 - 2 * (x * x + z * z), m.m6 = 2 * (y * z + x * w);
    m.m8 = 2 * (x * z + y * w), m.m9 = 2 * (y * z - x * w), m.m10 = 1 - 2 * (x * x + y * y);
    return m;
}
Quaternion QuaternionFromAxisAngle(Vector3 axis, float angle) {
    if (Vector3Length(axis) == 0) return QuaternionIdentity();
    const Vector3 k = Vector3Normalize(axis);
    // A quaternion stores half the angle, because it acts on a vector twice.
    const float s = std::sin(angle / 2);
    return QuaternionNormalize({k.x * s, k.y * s, k.z * s, std::cos(angle / 2)});
}
void QuaternionToAxisAngle(Quaternion q, Vector3 *outAxis, float *outAngle) {
    // acos and the square root below need w within -1 to 1. Other inputs are taken to be unit
    // quaternions already.
    if (std::fabs(q.w) > 1.0f) q = QuaternionNormalize(q);
    const float angle = 2.0f * std::acos(q.w), den = std::sqrt(1.0f - q.w * q.w);
    Vector3 axis{1, 0, 0};
    // The divisor is the sine of half the angle. Near zero the axis is undefined, so the x axis
    // stands in for it.
    if (den > RL_EPSILON) axis = {q.x / den, q.y / den, q.z / den};
    if (outAxis) *outAxis = axis;
    if (outAngle) *outAngle = angle;
}
// Pitch turns about x first, then yaw about y, then roll about z, written out as the product of
// the three half-angle quaternions.
Quaternion QuaternionFromEuler(float pitch, float yaw, float roll) {
    const float x0 = std::cos(pitch / 2), x1 = std::sin(pitch / 2);
    const float y0 = std::cos(yaw / 2), y1 = std::sin(yaw / 2);
    const float z0 = std::cos(roll / 2), z1 = std::sin(roll / 2);
    return {x1 * y0 * z0 - x0 * y1 * z1, x0 * y1 * z0 + x1 * y0 * z1, x0 * y0 * z1 - x1 * y1 * z0,
            x0 * y0 * z0 + x1 * y1 * z1};
}
Vector3 QuaternionToEuler(Quaternion q) {
    const float pitch = std::atan2(2 * (q.w * q.x + q.y * q.z), 1 - 2 * (q.x * q.x + q.y * q.y));
    // Rounding can carry the sine slightly past 1, and asin would then give NaN. Yaw lies within
    // -pi/2 to pi/2, so a larger one comes back as an equivalent set of three angles.
    const float yaw = std::asin(Clamp(2 * (q.w * q.y - q.z * q.x), -1, 1));
    const float roll = std::atan2(2 * (q.w * q.z + q.x * q.y), 1 - 2 * (q.y * q.y + q.z * q.z));
    return {pitch, yaw, roll};
}
// The full four-component product, with w taking part and no divide afterwards.
Quaternion QuaternionTransform(Quaternion q, Matrix m) {
    return {m.m0 * q.x + m.m4 * q.y + m.m8 * q.z + m.m12 * q.w, m.m1 * q.x + m.m5 * q.y + m.m9 * q.z + m.m13 * q.w,
            m.m2 * q.x + m.m6 * q.y + m.m10 * q.z + m.m14 * q.w, m.m3 * q.x + m.m7 * q.y + m.m11 * q.z + m.m15 * q.w};
}
int QuaternionEquals(Quaternion p, Quaternion q) {
    // Opposite signs describe the same rotation, so both count as equal.
    return Vector4Equals(p, q) || Vector4Equals(p, Vector4Negate(q)) ? 1 : 0;
}
