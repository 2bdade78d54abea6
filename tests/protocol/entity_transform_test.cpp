/*
 * Checks the matrix helpers and the transform types by comparing them with the matrix and
 * quaternion math types, which serve as the reference. One table of poses drives most of the
 * tests: each pose becomes a quaternion and a matrix, and the result of the tested call must match
 * within a tolerance. Rotations are compared as rotations, not component by component, because two
 * quaternions of opposite sign describe the same turn. Fixed cases cover what the table cannot
 * reach, such as a NaN position, a look target that is too close and the conversions to the
 * engine's types.
 */
#include "protocol/entity_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "protocol/matrix4_utils.h"
#include "serialization/model/matrix4x4.h"

namespace {

using Net::Matrix4x4;
using Net::Quaternion;
using Net::Vector3;
using Net::Common::EntityTransform;
using Net::Common::Space;
using Net::Component::Matrix4Utils;
using Net::Component::NTransform;

// The tolerance is absolute. The largest coordinate in the poses is 10, where neighbouring floats
// lie about 1e-6 apart, so the rounding of several products fits well inside it.
constexpr float kTol = 1e-4f;

void ExpectNear(const Vector3& a, const Vector3& b, float tol = kTol) {
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Same rotation: q and -q are equal.
void ExpectSameRotation(const Quaternion& a, const Quaternion& b, float tol = kTol) {
    // For unit quaternions the dot product is the cosine of half the angle between the rotations,
    // so its absolute value is 1 exactly when they agree.
    EXPECT_NEAR(std::fabs(Quaternion::Dot(a, b)), 1.0f, tol) << a.x << " " << a.y << " " << a.z << " " << a.w;
}

void ExpectNear(const Matrix4x4& a, const Matrix4x4& b, float tol = kTol) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a[i], b[i], tol) << "element " << i;
}

// Holds the inputs of a composed transform; the tests turn euler into a quaternion before use.
struct Pose {
    Vector3 position;
    Vector3 euler;  // degrees
    Vector3 scale;
};

// Composed transforms with uniform and non-uniform scales, across the four branches of GetRotation.
const std::vector<Pose> kPoses = {
    {{0, 0, 0}, {0, 0, 0}, {1, 1, 1}},           {{1, 2, 3}, {0, 90, 0}, {2, 2, 2}},
    {{-4, 0.5f, 7}, {30, 45, 60}, {1, 2, 3}},    {{0, -1, 0}, {170, 0, 0}, {0.5f, 4, 1}},
    {{10, 10, -10}, {0, 179, 0}, {3, 1, 0.25f}}, {{2, 0, 0}, {0, 0, 178}, {1, 1, 5}},
    {{0, 3, 1}, {-80, 200, 15}, {2, 0.5f, 2}},
};

TEST(Matrix4Utils, DecomposesComposedTransformsLikeTheMathTypes) {
    for (const Pose& pose : kPoses) {
        SCOPED_TRACE(testing::Message() << "euler " << pose.euler.x << "," << pose.euler.y << "," << pose.euler.z
                                        << " scale " << pose.scale.x << "," << pose.scale.y << "," << pose.scale.z);
        const Quaternion q = Quaternion::Euler(pose.euler);
        // TRS scales first, then rotates, then translates, so the position can be read back
        // unaffected by the other two.
        const Matrix4x4 trs = Matrix4x4::TRS(pose.position, q, pose.scale);

        ExpectNear(Matrix4Utils::GetPosition(trs), pose.position);
        ExpectNear(Matrix4Utils::GetScale(trs), pose.scale);

        Vector3 scale, translation;
        Quaternion rotation;
        trs.Decompose(scale, rotation, translation);
        ExpectNear(Matrix4Utils::GetScale(trs), scale);

        // The rotation of a pure rotation matrix, built by Rotate and by the math type, is q again.
        Matrix4x4 m = Matrix4x4::identity();
        Matrix4Utils::Rotate(m, q);
        ExpectNear(m, Matrix4x4::Rotate(q));
        ExpectSameRotation(Matrix4Utils::GetRotation(m), q);
        ExpectSameRotation(Matrix4Utils::GetRotation(Matrix4x4::Rotate(q)), rotation);

        // A translation matrix from GetPosition composes like the math type's own.
        ExpectNear(Matrix4Utils::GetPosition(pose.position) * Matrix4x4::Rotate(q) * Matrix4x4::Scale(pose.scale), trs);
        // This overload builds a translation matrix from the second argument; nothing of the
        // rotation or scale in trs reaches the result.
        ExpectNear(Matrix4Utils::GetPosition(trs, pose.position), Matrix4x4::Translate(pose.position));
    }
}

TEST(Matrix4Utils, EdgeCases) {
    // The scale is the lengths of the columns: a non-uniform scale under a rotation comes back per axis.
    const Matrix4x4 m = Matrix4x4::Rotate(Quaternion::Euler(0, 90, 0)) * Matrix4x4::Scale({1, 2, 3});
    // With the scale on the right, each column is one rotated axis times its own factor, so the
    // lengths are 1, 2 and 3 although the turn swaps the x and z directions.
    ExpectNear(Matrix4Utils::GetScale(m), {1, 2, 3});

    // A NaN component reads as 0 while its neighbours keep their values, so one bad element does
    // not spoil the whole position.
    Matrix4x4 nan = Matrix4x4::identity();
    nan.m03 = 5;
    nan.m13 = std::numeric_limits<float>::quiet_NaN();
    nan.m23 = -2;
    const Vector3 p = Matrix4Utils::GetPosition(nan);
    EXPECT_EQ(p.x, 5);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.z, -2);

    // 170 degrees about x comes back as itself, not its inverse.
    const Quaternion q170 = Quaternion::Euler(170, 0, 0);
    Matrix4x4 r = Matrix4x4::identity();
    Matrix4Utils::Rotate(r, q170);
    const Quaternion back = Matrix4Utils::GetRotation(r);
    // The dot product is signed here, so even -q would fail. The inverse turn would give the
    // cosine of 170 degrees, about -0.98.
    EXPECT_NEAR(Quaternion::Dot(back, q170), 1.0f, kTol);

    // Rotate leaves translation and the fourth row alone and sets m33 to 1.
    Matrix4x4 keep = Matrix4x4::zero();
    keep.m03 = 1;
    keep.m30 = 7;
    Matrix4Utils::Rotate(keep, Quaternion::identity());
    EXPECT_EQ(keep.m03, 1);
    EXPECT_EQ(keep.m30, 7);
    EXPECT_EQ(keep.m33, 1);
    EXPECT_EQ(keep.m00, 1);

    // SetPosition changes only the translation.
    Matrix4x4 s = Matrix4x4::Rotate(q170);
    Matrix4Utils::SetPosition(s, {1, 2, 3});
    ExpectNear(s, Matrix4x4::Translate({1, 2, 3}) * Matrix4x4::Rotate(q170));
}

TEST(EntityTransform, DefaultsAndDirections) {
    const EntityTransform t;
    ExpectNear(t.scale, {1, 1, 1});
    ExpectNear(t.position, {0, 0, 0});
    ExpectSameRotation(t.rotation, Quaternion::identity());
    ExpectNear(t.Forward(), {0, 0, 1});
    ExpectNear(t.Back(), {0, 0, -1});

    const Net::Common::TransformEntity e;
    ExpectNear(e.Scale(), {1, 1, 1});
    // This constructor takes no scale, so the scale has to default to 1; a zero would collapse any
    // matrix built from it.
    const EntityTransform given({1, 2, 3}, Quaternion::Euler(0, 90, 0));
    ExpectNear(given.Scale(), {1, 1, 1});

    for (const Pose& pose : kPoses) {
        EntityTransform r({0, 0, 0}, Quaternion::Euler(pose.euler));
        // The matrix columns are the rotated unit axes, which makes them a reference for the
        // direction methods.
        const Matrix4x4 m = Matrix4x4::Rotate(r.rotation);
        ExpectNear(r.Right(), m.right());
        ExpectNear(r.Up(), m.up());
        ExpectNear(r.Forward(), m.forward());
        ExpectNear(r.Left(), -r.Right());
        ExpectNear(r.Down(), -r.Up());
        ExpectNear(r.Back(), -r.Forward());
    }
}

TEST(EntityTransform, MovesAndTurnsLikeTheMatrices) {
    for (const Pose& pose : kPoses) {
        EntityTransform t(pose.position, Quaternion::Euler(pose.euler));
        // The scale is still 1 here, so MultiplyVector below only rotates the offset and does not
        // stretch it.
        const Matrix4x4 before = Matrix4x4::TRS(t.position, t.rotation, t.scale);

        // Self: moves along the entity's own axes; World: along the world's.
        EntityTransform self = t;
        self.Translate(0, 0, 1);
        ExpectNear(self.position, t.position + t.Forward());
        // Adds to the first move. The rotation has not changed in between, so the same matrix
        // gives the expected offset.
        self.Translate({1, 2, 3}, Space::Self);
        ExpectNear(self.position, t.position + t.Forward() + before.MultiplyVector({1, 2, 3}));
        EntityTransform world = t;
        world.Translate(0, 0, 1, Space::World);
        ExpectNear(world.position, t.position + Vector3(0, 0, 1));

        // Rotate applies the turn in the entity's own frame: the matrix product on the right.
        EntityTransform turned = t;
        // The new turn multiplies on the right; on the left it would turn about the world's axes
        // and give another result for any pose that is already rotated.
        turned.Rotate(10, 20, 30);
        ExpectNear(Matrix4x4::Rotate(turned.rotation),
                   Matrix4x4::Rotate(t.rotation) * Matrix4x4::Rotate(Quaternion::Euler(10, 20, 30)));
        turned = t;
        turned.Rotate(Vector3(10, 20, 30));
        ExpectNear(Matrix4x4::Rotate(turned.rotation),
                   Matrix4x4::Rotate(t.rotation) * Matrix4x4::Rotate(Quaternion::Euler(10, 20, 30)));

        EntityTransform scaled = t;
        // ScaleBy multiplies component by component and accumulates: (1, 2, 3) followed by (2, 1,
        // 0.5) gives (2, 2, 1.5).
        scaled.ScaleBy(pose.scale);
        scaled.ScaleBy({2, 1, 0.5f});
        ExpectNear(scaled.scale, {pose.scale.x * 2, pose.scale.y, pose.scale.z * 0.5f});
        ExpectNear(scaled.LocalScale(), scaled.Scale());

        EntityTransform euler;
        euler.SetEulerAngles(pose.euler);
        ExpectSameRotation(euler.rotation, Quaternion::Euler(pose.euler));
        // The angles read back may differ from those set, since several triples describe one turn,
        // so they are converted back and compared as a rotation.
        ExpectSameRotation(Quaternion::Euler(euler.EulerAngles()), euler.rotation);
    }
}

TEST(EntityTransform, LookAt) {
    EntityTransform t({1, 0, 0}, Quaternion::Euler(0, 30, 0));
    const Quaternion start = t.rotation;
    t.LookAt({1.03f, 0, 0});  // squared distance 0.0009
    // Exact equality, because a target this close gives no dependable direction and the rotation
    // must be left untouched.
    EXPECT_EQ(t.rotation, start);

    // The direction is the target minus the position, (0, 0, 5), and without a second argument up
    // is the y axis.
    t.LookAt({1, 0, 5});
    ExpectSameRotation(t.rotation, Quaternion::LookRotation({0, 0, 5}, {0, 1, 0}));
    ExpectNear(t.Forward(), {0, 0, 1});

    // From (1, 0, 0) the direction is (3, 0, 0). The given up vector changes the roll but not
    // where Forward points.
    t.LookAt({4, 0, 0}, {0, 0, 1});
    ExpectSameRotation(t.rotation, Quaternion::LookRotation({3, 0, 0}, {0, 0, 1}));
    ExpectNear(t.Forward(), {1, 0, 0});
}

// The lower-case accessors exchange the engine's own vector and quaternion types, and must read
// and write the same state as the base type's methods.
TEST(NTransform, EngineTypeAccessors) {
    NTransform n({1, 2, 3}, Quaternion::Euler(0, 90, 0));
    n.ScaleBy({2, 3, 4});
    const Engine::Vector3 s = n.localScale();
    EXPECT_EQ(s.x, 2);
    EXPECT_EQ(s.y, 3);
    EXPECT_EQ(s.z, 4);
    const Engine::Quaternion q = n.localRotation();
    EXPECT_EQ(q.y, n.rotation.y);
    EXPECT_EQ(q.w, n.rotation.w);
    // Writing through the engine type has to replace the 90-degree turn held in the inherited
    // rotation field, not a separate copy.
    n.SetlocalRotation(Engine::Quaternion{0, 0, 0, 1});
    ExpectSameRotation(n.rotation, Quaternion::identity());
    n.SeteulerAngles({0, 0, 90});
    ExpectNear(n.eulerAngles(), {0, 0, 90});
    ExpectNear(n.right(), n.Right());
    ExpectNear(n.left(), n.Left());
    ExpectNear(n.up(), n.Up());
    ExpectNear(n.down(), n.Down());
    ExpectNear(n.forward(), n.Forward());
    ExpectNear(n.back(), n.Back());
}

}  // namespace
