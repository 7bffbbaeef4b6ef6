/*
 * Checks CMatrixRecord, whose rows are reached as strips numbered from 1, and the CTransformMatrix
 * it holds, whose elements count from 0. Points are row vectors: the translation sits in the last
 * row, and PostMultiply appends a step that acts after those already in the matrix. Bad strip
 * numbers are reported by a thrown error chain, while degenerate input to the transform functions
 * yields a matrix that the tests pin down.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ErrorCapture.h"
#include "records/Records.h"

namespace {
void ExpectRow(CMatrixRecord& m, int strip, float a, float b, float c, float d, float tol = 1e-6f)
{
    float v[4];
    m.GetMatrixStrip(strip, &v[0], &v[1], &v[2], &v[3]);
    EXPECT_NEAR(v[0], a, tol);
    EXPECT_NEAR(v[1], b, tol);
    EXPECT_NEAR(v[2], c, tol);
    EXPECT_NEAR(v[3], d, tol);
}
}  // namespace

TEST(MatrixRecord, StripsAndIdentity)
{
    CRefPtr<CMatrixRecord> m(new CMatrixRecord());
    ExpectRow(*m, 4, 0, 0, 0, 1);
    EXPECT_TRUE(m->GetTransformMatrix()->IsIdentity());
    EXPECT_FLOAT_EQ(m->GetTransformMatrix()->GetDeterminant(), 1.0f);
    // The numbers just outside the valid strips 1 to 4. The identity check after the loop shows
    // that the refused nines were not stored.
    for (int bad : {0, 5}) {
        auto chain = ChainOf([&] { m->SetMatrixStrip(bad, 9, 9, 9, 9); });
        ASSERT_EQ(chain.chain.size(), 3u);
        EXPECT_EQ(chain.chain[0], L"Tried to setup a matrix strip in method SetMatrixStrip()");
        EXPECT_EQ(chain.chain[2], L"Invalid strip ID given.");
    }
    EXPECT_TRUE(m->GetTransformMatrix()->IsIdentity());
    m->SetMatrixType(2);
    m->SetMatrixStrip(2, 1, 2, 3, 4);
    CRefPtr<IMatrixRecord> copy = m->CopyMatrix();
    // The copy keeps the rows but not the type, which was 2 on the source.
    EXPECT_EQ(copy->GetMatrixType(), 0);
    ExpectRow(*static_cast<CMatrixRecord*>(copy.Get()), 2, 1, 2, 3, 4);
}

TEST(TransformMatrix, RotationTranslationAndProducts)
{
    CTransformMatrix<float> r, t1, t2;
    r.SetRotation(static_cast<float>(M_PI / 2), 0, 0, 1);
    // A quarter turn about z makes the first row (0, 1, 0), so the x axis turns to y.
    EXPECT_NEAR(r.GetElement(0, 0), 0, 1e-6);
    EXPECT_NEAR(r.GetElement(0, 1), 1, 1e-6);
    EXPECT_NEAR(r.GetElement(1, 0), -1, 1e-6);
    CTransformMatrix<float> degenerate;
    // An axis of zero length has no direction; the call returns normally, but the elements are not
    // finite.
    degenerate.SetRotation(1.0f, 0, 0, 0);
    EXPECT_FALSE(std::isfinite(degenerate.GetElement(0, 0)));

    t1.SetTranslation(1, 2, 3);
    float origin[4] = {0, 0, 0, 1}, out[4];
    t1.TransformPoint(origin, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[3], 1);
    float axis[4] = {1, 0, 0, 0};
    // A vector is not moved by the translation and its fourth component stays 0, unlike the point
    // above.
    t1.TransformVector(axis, out);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[3], 0);
    float zero[4] = {0, 0, 0, 0};
    // With a fourth component of 0 the translation does not show in the result, yet the result's
    // own fourth component is set to 1.
    t1.TransformPoint(zero, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3], 1);

    t2.SetTranslation(10, 20, 30);
    t1.PostMultiply(&t2);
    EXPECT_EQ(t1.GetElement(3, 0), 11);
    EXPECT_EQ(t1.GetElement(3, 2), 33);
    // R then T: the point (1,0,0) turns to (0,1,0), then moves.
    r.PostMultiply(&t2);
    // The expected result is (10, 21, 30). In the opposite order the point would first move to
    // (11, 20, 30) and then turn to (-20, 11, 30).
    float p[4] = {1, 0, 0, 1};
    r.TransformPoint(p, out);
    EXPECT_NEAR(out[0], 10, 1e-5);
    EXPECT_NEAR(out[1], 21, 1e-5);
}

TEST(TransformMatrix, InverseAnglesAndFrames)
{
    CTransformMatrix<float> zero, target, scale;
    for (int i = 0; i < 16; ++i)
        zero.GetData()[i] = 0;
    // A matrix of zeros has no inverse; target ends up as the identity instead.
    zero.GetInverse(&target);
    EXPECT_TRUE(target.IsIdentity());
    scale.SetScale(2, 2, 2);
    scale.GetInverse(&target);
    EXPECT_FLOAT_EQ(target.GetElement(1, 1), 0.5f);
    scale.Transpose();
    EXPECT_FLOAT_EQ(scale.GetElement(2, 2), 2.0f);

    // Starting at 1 shows that all three angles are written even when they are zero.
    float rx = 1, ry = 1, rz = 1;
    CTransformMatrix<float> id;
    id.GetRotationAngles(&rx, &ry, &rz);
    EXPECT_EQ(rx + ry + rz, 0.0f);
    CTransformMatrix<float> gimbal;
    // Element 2 is minus the sine of ry, so -1 means a quarter turn about y. There rx and rz turn
    // about the same axis, and rx is fixed at 0.
    gimbal.GetData()[2] = -1;
    gimbal.GetData()[0] = 0;
    gimbal.GetRotationAngles(&rx, &ry, &rz);
    EXPECT_NEAR(ry, M_PI / 2, 1e-6);
    EXPECT_EQ(rx, 0.0f);

    float P[3] = {1, 2, 3}, A[3] = {2, 2, 3}, B[3] = {1, 3, 3};
    CTransformMatrix<float> same;
    // Each frame is an origin, a point along its first axis and a third point that sets its plane.
    same.SetFrameAlignment(P, A, B, P, A, B);
    EXPECT_TRUE(same.IsIdentity());
    // Frame 1 onto frame 2 maps P1 to P2.
    float P2[3] = {5, 5, 5}, A2[3] = {5, 6, 5}, B2[3] = {4, 5, 5};
    CTransformMatrix<float> map;
    map.SetFrameAlignment(P, A, B, P2, A2, B2);
    float in[4] = {1, 2, 3, 1}, out[4];
    map.TransformPoint(in, out);
    EXPECT_NEAR(out[0], 5, 1e-5);
    EXPECT_NEAR(out[1], 5, 1e-5);
    float ina[4] = {2, 2, 3, 1};
    map.TransformPoint(ina, out);
    EXPECT_NEAR(out[1], 6, 1e-5);
    // A degenerate first frame stands in as the identity: the result is H2.
    CTransformMatrix<float> degenerate;
    // P given twice leaves the first frame without a first axis.
    degenerate.SetFrameAlignment(P, P, B, P2, A2, B2);
    EXPECT_NEAR(degenerate.GetElement(3, 0), 5, 1e-6);
    EXPECT_NEAR(degenerate.GetElement(0, 1), 1, 1e-6);
}
