/*
 * Supplies the samples for clouds, surfaces, compound surfaces and the model, and a separate table
 * of type questions. Each sample is filled in its own block, then decorated and moved into the
 * caller's list by a local helper, so nothing refers to it afterwards. Expected values in the
 * checks are worked out from the numbers set just above them. MoreKindCases stands apart: it pairs
 * default-constructed objects with the types they must and must not answer to.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

namespace kd {

using P = RePoint<double>;
using V = ReVector<double>;

namespace {

// Fills the surface it is given and hands the same object back, so one routine serves ReBSurface
// and the derived ReBSurface2. The pointer's static type is the base afterwards, while the object
// keeps its real type.
std::unique_ptr<ReBSurface> MakeBSurface(std::unique_ptr<ReBSurface> s)
{
    s->SetDegree(1, 2);
    s->SetNumOfCtrlPnts(2, 3);
    // Heights differ between the two rows, so swapped indices are noticed: at u = 1, v = 2 the
    // height is 2 * 1 * 0.5 = 1.0, the value the "b-surface" check reads. The middle column has
    // weight 0.5, which makes the surface truly rational.
    for (int u = 0; u < 2; ++u)
        for (int v = 0; v < 3; ++v)
            s->SetCtrlPntAt(u, v, ReCPoint(u, v, (u + 1) * (v - 1) * 0.5, v == 1 ? 0.5 : 1.0));
    // The knot count is control points plus degree plus one in each direction: 2 + 1 + 1 = 4 for u
    // and 3 + 2 + 1 = 6 for v. The v knots end at 2 instead of 1, so the two domains differ.
    s->SetNumOfKnots_U(4);
    s->SetNumOfKnots_V(6);
    const double ku[] = {0, 0, 1, 1}, kv[] = {0, 0, 0, 2, 2, 2};
    for (int i = 0; i < 4; ++i)
        s->SetKnotAt_U(i, ku[i]);
    for (int i = 0; i < 6; ++i)
        s->SetKnotAt_V(i, kv[i]);
    // The two directions get different values, so a mix-up of u and v would show when GetVPeriod
    // is expected to be 1.
    s->SetPeriod(0, 1);
    s->m_bFittedFromMesh = 1;
    return s;
}

// Returns a new quarter arc of radius 1 at height z, which the caller must take over. A fresh one
// is made per call, because each surface puts it into its own smart pointer and a shared arc would
// be deleted twice.
ReBCurve* MakeArcCurve(double z)
{
    return new ReCircleArc(P(0, 0, z), 1.0, V(1, 0, 0), V(0, 1, 0), 0, 90);
}

}  // namespace

void AddMoreSamples(std::vector<Sample>& out)
{
    auto add = [&](std::string name, std::unique_ptr<ReEntity> e, const wchar_t* label,
                   std::function<void(const ReObject&)> check = {}) {
        // Must run before the push, since e is empty once it has been moved into the list.
        Decorate(*e, label);
        out.push_back({std::move(name), std::move(e), std::move(check)});
    };

    {
        auto c = std::make_unique<RePointCloud>();
        for (int i = 0; i < 6; ++i) {
            // The multiplication is done in float, as in the check's 1e-7f * 5, so the two values
            // can be compared exactly. A detour through rounded text would be likely to lose such
            // a small number.
            RePointCloudPoint p(0.5f * i, -1.0f * i, 1e-7f * i);
            p.SetNormal(0, 0, 1);
            p.SetColor(static_cast<BYTE>(i), 2, 3);
            // The conditional binds more loosely than the bar, so odd points get the deleted flag
            // alone and even points get selected and coloured together. Points 1, 3 and 5 are
            // deleted and 0, 2 and 4 selected, which gives the two counts of 3 in the check.
            p.m_dwFlag = i % 2 ? RE_FLAG_DELETED : RE_FLAG_SELECTED | RE_FLAG_COLORED;
            c->AddPoint(p);
        }
        add("point cloud", std::move(c), L"cloud", [](const ReObject& o) {
            const auto& c = static_cast<const RePointCloud&>(o);
            ASSERT_EQ(c.GetNumOfPoints(), 6);
            EXPECT_EQ(c.GetNumOfDeletedPoints(), 3);
            EXPECT_EQ(c.GetNumOfSelectedPoints(), 3);
            EXPECT_EQ(c.GetPointAt(4).GetColor(), ReColor(4, 2, 3));
            EXPECT_EQ(c.GetPointAt(5).Z(), 1e-7f * 5);
            EXPECT_EQ(c.GetPointAt(5).GetNormal().Z(), 1.0f);
        });
    }
    {
        auto c = std::make_unique<ReColorPointCloud>();
        c->AddPoint(RePointCloudPoint(1, 2, 3));
        c->m_strTextureName = L"scan_0.bmp";
        c->m_nTextureWidth = 640;
        c->m_nTextureHeight = 480;
        // One packed word for the one point, with 7 in the upper 16 bits and 9 in the lower.
        // Different halves reveal a swap, and shifting right by 16 gives back the 7.
        c->m_PackedUV = {(7u << 16) | 9u};
        add("colour cloud", std::move(c), L"colour cloud", [](const ReObject& o) {
            const auto& c = static_cast<const ReColorPointCloud&>(o);
            EXPECT_EQ(c.m_strTextureName, L"scan_0.bmp");
            ASSERT_EQ(c.m_PackedUV.size(), 1u);
            EXPECT_EQ(c.m_PackedUV[0] >> 16, 7u);
        });
    }
    add("b-surface", MakeBSurface(std::make_unique<ReBSurface>()), L"bsurf", [](const ReObject& o) {
        const auto& s = static_cast<const ReBSurface&>(o);
        EXPECT_EQ(s.GetNumOfCtrlPnts_V(), 3);
        EXPECT_EQ(s.GetCtrlPntAt(1, 2).m_z, 1.0);
        EXPECT_EQ(s.GetVPeriod(), 1);
    });
    add("b-surface 2", MakeBSurface(std::make_unique<ReBSurface2>()), L"bsurf2");
    {
        auto p = std::make_unique<ReQuadricPlane>();
        p->m_Origin = P(1, 1, 1);
        p->m_Normal = V(0, 1, 0);
        // Gives (0, 1, 0), (1, 1, -1), (2, 1, -2) and (3, 1, -3): four distinct corners, all at y
        // = 1 and so in the plane set above.
        for (int i = 0; i < 4; ++i)
            p->m_Corners[i] = P(i, 1, -i);
        add("quadric plane", std::move(p), L"qplane");
    }
    {
        auto c = std::make_unique<ReQuadricCylinder>();
        c->m_Origin = P(0, 0, 1);
        c->m_Axis = V(0, 1, 0);
        c->m_dRadius = 0.25;
        c->m_dLength = 2;
        // Both directions are perpendicular to the axis (0, 1, 0) set before, and their cross
        // product in this order is that axis.
        c->SetAxes(V(0, 0, 1), V(1, 0, 0));
        add("cylinder", std::move(c), L"cyl");
    }
    {
        auto c = std::make_unique<ReQuadricCone>();
        c->m_dHeight = 1;
        c->m_dHalfAngle = 0.3;
        c->m_dBaseRadius = 1;
        // Follows from the other three values, base radius minus height times the tangent of the
        // half angle: 1 - 1 * tan(0.3), about 0.691. Changing one of them alone would leave a cone
        // whose parts disagree.
        c->m_dTopRadius = 1 - std::tan(0.3);
        add("cone", std::move(c), L"cone");
    }
    {
        auto s = std::make_unique<ReQuadricSphere>();
        s->m_Center = P(3, 2, 1);
        s->m_dRadius = 0.5;
        add("sphere", std::move(s), L"sphere");
    }
    {
        auto t = std::make_unique<ReTorusSurface>();
        t->m_Axis.SetTwoEndPoints(P(0, 0, 0), P(0, 0, 1));
        t->m_dPathRadius = 2;
        t->m_dProfileRadius = 0.5;
        t->m_dSweepAngle = 3;
        add("torus", std::move(t), L"torus");
    }
    {
        auto e = std::make_unique<ReExtrudeSurface>();
        // The reference curve is left unset on purpose of the check below: the profile must come
        // back as a circle arc, its real type, and the absent curve must come back absent.
        e->m_pProfile.reset(MakeArcCurve(0));
        e->m_dLength = 2;
        e->m_dLength2 = 0.5;
        add("extrusion", std::move(e), L"extrude", [](const ReObject& o) {
            const auto& e = static_cast<const ReExtrudeSurface&>(o);
            ASSERT_TRUE(e.m_pProfile);
            EXPECT_EQ(e.m_pProfile->GetObjectType(), OT_CIRCLEARC);
            EXPECT_FALSE(e.m_pReferenceCurve);
        });
    }
    {
        auto r = std::make_unique<ReRevolveSurface>();
        r->m_pProfile.reset(new ReLineSeg(P(1, 0, 0), P(1, 0, 1)));
        r->m_Axis.SetTwoEndPoints(P(0, 0, 0), P(0, 0, 1));
        r->m_dEndAngle = 6.2;
        add("revolution", std::move(r), L"revolve");
    }
    {
        auto r = std::make_unique<ReRuledSurface>();
        r->m_pCurve1.reset(MakeArcCurve(0));
        r->m_pCurve2.reset(MakeArcCurve(1));
        r->SetOffset2(0.25);
        add("ruled", std::move(r), L"ruled");
    }
    {
        auto c = std::make_unique<ReCompoundExtrudeSurface>();
        // The parts get lengths 1 and 2 and profiles at different heights, so the check on part 1
        // also proves that their order is kept.
        for (int i = 0; i < 2; ++i) {
            auto* part = new ReExtrudeSurface;
            part->m_pProfile.reset(MakeArcCurve(i));
            part->m_dLength = i + 1;
            c->AddSurface(part);
        }
        add("compound extrusion", std::move(c), L"cext", [](const ReObject& o) {
            const auto& c = static_cast<const ReCompoundExtrudeSurface&>(o);
            ASSERT_EQ(c.GetNumOfSurfaces(), 2);
            EXPECT_EQ(c.GetSurfaceAt(1)->m_dLength, 2.0);
        });
    }
    {
        auto c = std::make_unique<ReCompoundRevolveSurface>();
        c->AddSurface(new ReRevolveSurface);
        add("compound revolution", std::move(c), L"crev");
    }
    {
        auto model = std::make_unique<ReModel>();
        // One axis and one cloud are added through the same call, and the check counts them
        // separately, so it also shows that the model sorts its entities by kind.
        model->AddEntity(new ReAuxAxis(P(0, 0, 0), P(1, 1, 1)));
        auto* cloud = new RePointCloud;
        cloud->AddPoint(RePointCloudPoint(1, 1, 1));
        model->AddEntity(cloud);
        model->GetDatumGeo().UpdateDatumGeo(ReBox(P(-1, -1, -1), P(3, 3, 3)));
        add("model", std::move(model), L"model", [](const ReObject& o) {
            const auto& m = static_cast<const ReModel&>(o);
            EXPECT_EQ(m.GetNumOfAuxAxes(), 1);
            EXPECT_EQ(m.GetNumOfPointClouds(), 1);
        });
    }
}

// The yes list holds types the object must answer to, its own and some it derives from; the no
// list holds near relatives it must not be taken for. Neither list is complete, so a type missing
// from both is simply not tested. Names are labels for messages and may repeat, as "plane" does.
std::vector<KindCase> MoreKindCases()
{
    // Filled by push_back because the elements of an initializer list are const, and the
    // unique_ptr in a case could not be moved out of one.
    std::vector<KindCase> cases;
    cases.push_back({"cloud", std::make_unique<RePointCloud>(), {OT_POINTCLOUD, OT_ENTITY, OT_OBJECT}, {OT_COLORPOINTCLOUD}});
    // Kinship runs one way: a colour cloud answers to the plain cloud type, while the plain cloud
    // above must refuse the colour one.
    cases.push_back({"colour cloud", std::make_unique<ReColorPointCloud>(), {OT_COLORPOINTCLOUD, OT_POINTCLOUD, OT_ENTITY}, {}});
    cases.push_back({"cloud point", std::make_unique<RePointCloudPoint>(), {OT_POINTCLOUDPOINT, OT_OBJECT}, {OT_POINT, OT_ENTITY}});
    cases.push_back({"b-surface", std::make_unique<ReBSurface>(), {OT_BSURFACE, OT_ENTITY}, {OT_BSURFACE2}});
    cases.push_back({"b-surface 2", std::make_unique<ReBSurface2>(), {OT_BSURFACE2, OT_BSURFACE, OT_ENTITY}, {}});
    cases.push_back({"cone", std::make_unique<ReQuadricCone>(), {OT_QUADRICCONE, OT_ENTITY, OT_OBJECT}, {OT_QUADRICCYLINDER}});
    cases.push_back({"cylinder", std::make_unique<ReQuadricCylinder>(), {OT_QUADRICCYLINDER, OT_ENTITY}, {OT_BSURFACE}});
    cases.push_back({"plane", std::make_unique<ReQuadricPlane>(), {OT_QUADRICPLANE, OT_ENTITY}, {OT_AUXPLANE}});
    cases.push_back({"sphere", std::make_unique<ReQuadricSphere>(), {OT_QUADRICSPHERE, OT_ENTITY}, {}});
    cases.push_back({"torus", std::make_unique<ReTorusSurface>(), {OT_TORUSSURFACE, OT_ENTITY}, {}});
    cases.push_back({"extrude", std::make_unique<ReExtrudeSurface>(), {OT_EXTRUDESURFACE, OT_ENTITY}, {}});
    // A compound holds extrusions but is not one itself, so it must refuse the type of its parts.
    cases.push_back({"compound extrude", std::make_unique<ReCompoundExtrudeSurface>(),
                     {OT_COMPOUNDEXTRUDESURFACE, OT_ENTITY}, {OT_EXTRUDESURFACE}});
    cases.push_back({"revolve", std::make_unique<ReRevolveSurface>(), {OT_REVOLVESURFACE, OT_ENTITY}, {}});
    cases.push_back({"compound revolve", std::make_unique<ReCompoundRevolveSurface>(),
                     {OT_COMPOUNDREVOLVESURFACE, OT_ENTITY}, {OT_REVOLVESURFACE}});
    cases.push_back({"ruled", std::make_unique<ReRuledSurface>(), {OT_RULEDSURFACE, OT_ENTITY}, {}});
    cases.push_back({"plane", std::make_unique<ReAuxPlane>(), {OT_AUXPLANE, OT_ENTITY}, {OT_AUXAXIS}});
    cases.push_back({"model", std::make_unique<ReModel>(), {OT_MODEL, OT_ENTITY, OT_OBJECT}, {OT_MESH}});
    cases.push_back({"scan point", std::make_unique<ReScanLinePoint>(), {OT_SCANLINEPOINT, OT_OBJECT}, {OT_POINT}});
    // The float point has a type of its own and must refuse that of the double point, although
    // both come from one template.
    cases.push_back({"float point", std::make_unique<RePoint<float>>(), {OT_POINT3F, OT_OBJECT}, {OT_POINT}});
    return cases;
}

}  // namespace kd
