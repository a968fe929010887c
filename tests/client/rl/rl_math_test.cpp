// The drawing layer's maths: matrices against their inverses and the rotations they stand for,
// quaternions and Euler angles there and back, and the vector functions with edge cases.
#include <gtest/gtest.h>

#include <cmath>

#include "client/rl/rl_math.h"

namespace rl_math_test {

namespace {

// Compares the sixteen elements with an absolute tolerance, enough for the float rounding of a few
// chained products of small numbers.
void expect_matrix_near(const Matrix &a, const Matrix &b) {
    const float16 x = MatrixToFloatV(a), y = MatrixToFloatV(b);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(x.v[i], y.v[i], 1e-4) << "element " << i;
}

void expect_near(Vector3 a, Vector3 b) {
    EXPECT_NEAR(a.x, b.x, 1e-4);
    EXPECT_NEAR(a.y, b.y, 1e-4);
    EXPECT_NEAR(a.z, b.z, 1e-4);
}

}  // namespace

TEST(RlMath, MatricesInvertComposeAndRotateAsTheyShould) {
    // Scale, then turn, then move. The three scales differ, so a mistake in the inverse cannot
    // hide behind a uniform one.
    const Matrix m = MatrixMultiply(MatrixMultiply(MatrixScale(2, 3, 4), MatrixRotateXYZ({0.3f, -0.7f, 1.1f})),
                                    MatrixTranslate(5, -6, 7));
    expect_matrix_near(MatrixMultiply(m, MatrixInvert(m)), MatrixIdentity());
    // The scales multiply to 2 x 3 x 4 = 24; turning and moving leave the determinant as it is.
    EXPECT_NEAR(MatrixDeterminant(m), 24, 1e-3);
    // MatrixMultiply applies its left matrix first: scale, then move.
    expect_near(Vector3Transform({1, 1, 1}, MatrixMultiply(MatrixScale(2, 2, 2), MatrixTranslate(1, 0, 0))), {3, 2, 2});
    // A positive angle turns x towards y.
    expect_near(Vector3Transform({1, 0, 0}, MatrixRotateZ(RL_PI / 2)), {0, 1, 0});
    expect_matrix_near(QuaternionToMatrix(QuaternionFromAxisAngle({0, 1, 0}, 0.8f)), MatrixRotateY(0.8f));
    expect_matrix_near(MatrixRotate({1, 0, 0}, 0.5f), MatrixRotateX(0.5f));
    // A camera at z = 5 looking at the origin puts the origin 5 in front of it.
    expect_near(Vector3Transform({0, 0, 0}, MatrixLookAt({0, 0, 5}, {0, 0, 0}, {0, 1, 0})), {0, 0, -5});
    Vector3 t, s;
    Quaternion q;
    MatrixDecompose(MatrixCompose({1, 2, 3}, QuaternionFromAxisAngle({0, 0, 1}, 0.4f), {2, 2, 2}), &t, &q, &s);
    expect_near(t, {1, 2, 3});
    expect_near(s, {2, 2, 2});
    // A unit quaternion holds the sine of half its angle, so a turn of 0.4 about z gives sin(0.2).
    EXPECT_NEAR(q.z, std::sin(0.2f), 1e-4);
    EXPECT_FLOAT_EQ(MatrixTrace(MatrixIdentity()), 4);
}

TEST(RlMath, QuaternionsAndAnglesThereAndBack) {
    const Vector3 e{0.2f, -0.4f, 0.9f};
    // The middle angle stays well away from a quarter turn, where different angles describe the
    // same rotation and the way back would not be unique.
    expect_near(QuaternionToEuler(QuaternionFromEuler(e.x, e.y, e.z)), e);
    Vector3 axis;
    // Starts at a value that cannot be the answer, so the zero below must have been written by the
    // call.
    float angle = -1;
    // No rotation has no axis of its own; the x axis is given instead of a division by zero.
    QuaternionToAxisAngle(QuaternionIdentity(), &axis, &angle);
    expect_near(axis, {1, 0, 0});
    EXPECT_FLOAT_EQ(angle, 0);
    const Quaternion a = QuaternionFromAxisAngle({0, 0, 1}, 0), b = QuaternionFromAxisAngle({0, 0, 1}, 1.0f);
    // Halfway between 0 and 1 radian is 0.5, whose half-angle sine is sin(0.25).
    EXPECT_NEAR(QuaternionSlerp(a, b, 0.5f).z, std::sin(0.25f), 1e-4);
    EXPECT_EQ(QuaternionEquals(b, Vector4Negate(b)), 1) << "q and -q are one rotation";
    expect_near(Vector3RotateByQuaternion({1, 0, 0}, QuaternionFromAxisAngle({0, 0, 1}, RL_PI / 2)), {0, 1, 0});
    // At 2.5 radians the matrix's 3 x 3 diagonal sums to 1 + 2 cos(2.5), about -0.6, so w is not
    // the largest part and the conversion must start from another. The result is compared as a
    // matrix because q and -q are equally right.
    const Quaternion m = QuaternionFromMatrix(MatrixRotateY(2.5f));
    expect_matrix_near(QuaternionToMatrix(m), MatrixRotateY(2.5f));
}

TEST(RlMath, VectorsAndNumbers) {
    EXPECT_EQ(Vector2Equals({1, 2}, {1, 2}), 1);
    EXPECT_EQ(Vector2Equals({1, 2}, {3, 4}), 0);
    EXPECT_EQ(FloatEquals(1e6f, 1e6f + 0.5f), 1) << "relative to the size";
    EXPECT_NEAR(Vector2Angle({1, 0}, {0, 1}), RL_PI / 2, 1e-6);
    const Vector2 moved = Vector2MoveTowards({0, 0}, {10, 0}, 3);
    EXPECT_FLOAT_EQ(moved.x, 3);
    EXPECT_FLOAT_EQ(Vector2MoveTowards({0, 0}, {1, 0}, 3).x, 1) << "never past the target";
    // The weights of the three corners sum to 1: b and c take 0.25 each, which leaves 0.5 for a.
    const Vector3 bc = Vector3Barycenter({0.25f, 0.25f, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    expect_near(bc, {0.5f, 0.25f, 0.25f});
    Vector3 v1{2, 0, 0}, v2{1, 1, 0};
    // The first vector keeps its direction and becomes unit length; the second loses its part
    // along the first, so (1, 1, 0) becomes (0, 1, 0).
    Vector3OrthoNormalize(&v1, &v2);
    expect_near(v1, {1, 0, 0});
    expect_near(v2, {0, 1, 0});
    const Matrix proj = MatrixPerspective(1.0, 1.5, 0.1, 100), view = MatrixLookAt({1, 2, 3}, {0, 0, 0}, {0, 1, 0});
    const Vector3 p{0.3f, -0.2f, 0.5f};
    const Quaternion clip = QuaternionTransform({p.x, p.y, p.z, 1}, MatrixMultiply(view, proj));
    // Unprojecting takes the point after the division by w, and must undo both the projection and
    // the view to reach p again.
    expect_near(Vector3Unproject({clip.x / clip.w, clip.y / clip.w, clip.z / clip.w}, proj, view), p);
    EXPECT_FLOAT_EQ(Wrap(370, 0, 360), 10);
    EXPECT_FLOAT_EQ(Remap(5, 0, 10, 100, 200), 150);
    // With a ratio of 1 the ray goes straight on, unbent.
    EXPECT_FLOAT_EQ(Vector2Refract({0, 1}, {0, -1}, 1).y, 1);
}

}  // namespace rl_math_test
