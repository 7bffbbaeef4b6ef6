/*
 * Builds the sample objects for the round-trip tests, each with a name and, for some, a check to
 * be run on the object read back. An entity is first given its geometry and then passed through
 * Decorate, which adds the common fields and computes the box, before it is moved into the list.
 * The plain point skips that step, and AddMoreSamples appends the remaining kinds at the end.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

namespace kd {

using P = RePoint<double>;
using V = ReVector<double>;

void Decorate(ReEntity& e, const wchar_t* name)
{
    e.SetName(name);
    // Sets the topmost bit as well, so a flag word that is narrowed or masked on the way shows up
    // in the "entity" check.
    e.m_dwFlag = RE_FLAG_SHOWN | RE_FLAG_SUPPRESSED | 0x80000000u;
    e.SetColor(200, 10, 77);
    Material m;
    m.m_Opacity = 128;
    m.m_Values[3] = 0.125f;
    e.SetMaterial(m);
    // Starts with a zero byte and ends with one, so code that treats the id as a string would lose
    // it. The length 5 has to travel with it.
    const BYTE id[] = {0, 1, 2, 0xFF, 0};
    e.SetKestoraPersistID(id, 5);
    // Comes last and relies on the geometry already being in place, so callers must fill an entity
    // before decorating it.
    e.CalculateBox();
}

namespace {

template <class T>
std::unique_ptr<T> Decorated(std::unique_ptr<T> e, const wchar_t* name)
{
    Decorate(*e, name);
    return e;
}

std::unique_ptr<ReBCurve> MakeCurve()
{
    auto c = std::make_unique<ReBCurve>();
    c->SetDegree(2);
    c->SetNumOfCtrlPnts(3);
    c->SetCtrlPntAt(0, ReCPoint(0, 0, 0, 1));
    c->SetCtrlPntAt(1, ReCPoint(1, 1, 0, 0.7071067811865476));
    c->SetCtrlPntAt(2, ReCPoint(2, 0, 0.5, 1));
    // Three control points of degree 2 need 3 + 2 + 1 = 6 knots.
    c->SetNumOfKnots(6);
    const double knots[] = {0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 6; ++i)
        c->SetKnotAt(i, knots[i]);
    // Works out the end points from the finished curve; the "b-curve" check expects the end at (2,
    // 0, 0.5), the last control point.
    c->GetBeginPntAndEndPnt();
    return c;
}

}  // namespace

std::vector<Sample> MakeSampleEntities()
{
    std::vector<Sample> out;
    // Without a check the function object stays empty, and calling an empty one throws, so a
    // reader of the list must test it first.
    auto add = [&](std::string name, std::unique_ptr<ReObject> obj, std::function<void(const ReObject&)> check = {}) {
        out.push_back({std::move(name), std::move(obj), std::move(check)});
    };

    auto point = std::make_unique<RePoint<double>>(1.5, -2.25, 1e-300);
    point->SetColor(9, 8, 7);
    add("point", std::move(point), [](const ReObject& o) {
        const auto& p = static_cast<const RePoint<double>&>(o);
        EXPECT_EQ(p.Z(), 1e-300);
        EXPECT_EQ(p.GetColor(), ReColor(9, 8, 7));
        EXPECT_EQ(p.m_dwFlag, 0u);  // the flag word of a point is not stored
    });
    add("entity", Decorated(std::make_unique<ReEntity>(), L"plain"), [](const ReObject& o) {
        const auto& e = static_cast<const ReEntity&>(o);
        EXPECT_EQ(e.GetName(), L"plain");
        int len = 0;
        const BYTE* id = e.GetKestoraPersistID(len);
        ASSERT_EQ(len, 5);
        EXPECT_EQ(id[3], 0xFF);
        EXPECT_EQ(e.GetMaterial().m_Opacity, 128);
        EXPECT_EQ(e.m_dwFlag, RE_FLAG_SHOWN | RE_FLAG_SUPPRESSED | 0x80000000u);
    });
    add("b-curve", Decorated(MakeCurve(), L"curve"), [](const ReObject& o) {
        const auto& c = static_cast<const ReBCurve&>(o);
        EXPECT_EQ(c.GetNumOfCtrlPnts(), 3);
        EXPECT_EQ(c.GetCtrlPntAt(1).m_w, 0.7071067811865476);
        EXPECT_EQ(c.GetEndPoint(), RePoint<double>(2, 0, 0.5));
    });
    {
        auto c2 = std::make_unique<ReBCurve2D>();
        // Assigns the base class part alone, leaving what ReBCurve2D adds as constructed; the base
        // plane is set next.
        static_cast<ReBCurve&>(*c2) = *MakeCurve();
        // The plane's m_D is minus normal times point, -(1 * 3) = -3, as the check expects.
        c2->SetBasePlane(new ReAuxPlane(V(0, 1, 0), P(0, 3, 0)));
        add("2d curve", Decorated(std::move(c2), L"curve2d"), [](const ReObject& o) {
            const auto& c = static_cast<const ReBCurve2D&>(o);
            ASSERT_NE(c.GetBasePlane(), nullptr);
            EXPECT_DOUBLE_EQ(c.GetBasePlane()->GetPlane().m_D, -3.0);
        });
    }
    {
        ReAuxPlane plane(V(0, 0, 1), P(0, 0, 0));
        add("segment", Decorated(std::make_unique<ReLineSeg>(P(0, 0, 0), P(1, 2, 3), &plane), L"seg"));
    }
    add("line", Decorated(std::make_unique<ReLine>(P(1, 1, 1), V(0, 0, -3)), L"line"));
    add("circle arc",
        Decorated(std::make_unique<ReCircleArc>(P(1, 2, 3), 0.5, V(0, 1, 0), V(0, 0, 1), 30.0, 300.0), L"arc"));
    {
        auto e = std::make_unique<ReEllipseArc>();
        e->m_Center = P(1, 0, 0);
        e->m_dMajorRadius = 2;
        e->m_dMinorRadius = 1;
        e->m_dEndAngle = 90;
        add("ellipse arc", Decorated(std::move(e), L"ellipse"));
    }
    {
        auto s = std::make_unique<ReScanLine>();
        for (int i = 0; i < 5; ++i)
            s->AddPoint(P(i, i * i, 0.1 * i));
        // Marks one point in the middle, so a flag lost or moved to a neighbour is noticed.
        s->GetPoint(2).m_dwFlag = 0x100;
        s->MakeClosed();
        add("scan line", Decorated(std::move(s), L"scan"), [](const ReObject& o) {
            const auto& s = static_cast<const ReScanLine&>(o);
            EXPECT_TRUE(s.IsClosed());
            ASSERT_EQ(s.GetNumOfPoints(), 5);
            EXPECT_EQ(s.GetPoint(2).m_dwFlag, 0x100u);
        });
    }
    {
        auto p = std::make_unique<ReAuxPlane>(V(1, 1, 0), P(1, 0, 0));
        p->CalculateFourCornerPoints(ReBox(P(-1, -1, -1), P(1, 1, 1)), V(0, 0, 1));
        p->SetStandard(1);
        add("aux plane", Decorated(std::move(p), L"plane"));
    }
    add("aux axis", Decorated(std::make_unique<ReAuxAxis>(P(0, 0, 0), P(0, 0.2, 0)), L"axis"));
    AddMoreSamples(out);
    return out;
}

}  // namespace kd
