// Editing the UV-curve network: the regular network, user curves through
// two picks, deleting, moving, selection, list texts and stored networks.
// Every refusal leaves the network as it was.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/UVTestShapes.h"
#include "surface/uvNetwork.h"

namespace {

using Values = std::vector<std::pair<double, double>>;

Values OrderValues(const UVSurfaceFitting& e, UVFamily f)
{
    Values out;
    for (const CurveRef& r : e.Network().Order(f)) {
        double s, t;
        e.Network().Values(f, r, s, t);
        out.push_back({s, t});
    }
    return out;
}

struct Fixture {
    std::unique_ptr<ReBSurface> surface = uvtest::Wavy();
    UVSurfaceFitting engine;
    explicit Fixture(int nU = 4, int nV = 4)
    {
        engine.SetSurface(surface.get());
        engine.SetMesh(uvtest::ScanOf(*surface, 12, 0.002));
        engine.SetTolerance(0.01);
        EXPECT_TRUE(engine.CreateIsoNetwork(nU, nV, false));
    }
    // Everything a refusal must leave as it was.
    struct State {
        Values u, v;
        int selected;
        std::vector<std::wstring> texts;
        bool operator==(const State&) const = default;
    };
    State Snapshot() const { return {OrderValues(engine, UVFamily::U), OrderValues(engine, UVFamily::V), engine.GetSelectedCurve(), engine.CurveListTexts()}; }
};

}  // namespace

TEST(UVNetworkLines, LineThroughTwoPicks)
{
    struct Case {
        double ua, va, ub, vb;
        bool ok;
        UVFamily family;
        double start, end;
        bool axis;
    };
    const Case cases[] = {
        {0.5, 0.2, 0.5, 0.8, true, UVFamily::U, 0.5, 0.5, true},             // same u
        {0.2, 0.3, 0.7, 0.3 + 5e-8, true, UVFamily::V, 0.3 + 2.5e-8, 0.3 + 2.5e-8, true},  // same v within 1e-7
        {0.45, 0.25, 0.55, 0.75, true, UVFamily::U, 0.4, 0.6, false},       // steep: a U line
        {0.1, 0.5, 0.9, 0.6, true, UVFamily::V, 0.4875, 0.6125, false},     // shallow: the U line leaves, the V line stays
        {0.2, 0.2, 0.4, 0.4, false, UVFamily::U, 0, 0, false},              // the diagonal leaves both ways
        {0.3, 0.3, 0.3, 0.3, false, UVFamily::U, 0, 0, false},              // one point twice
    };
    for (const Case& c : cases) {
        double s = -1, e = -1;
        UVFamily f = UVFamily::U;
        bool axis = false;
        const bool ok = LineThroughParameters(c.ua, c.va, c.ub, c.vb, s, e, f, axis);
        ASSERT_EQ(ok, c.ok) << c.ua << " " << c.va << " " << c.ub << " " << c.vb;
        if (!ok) continue;
        EXPECT_EQ(f, c.family);
        EXPECT_NEAR(s, c.start, 1e-12);
        EXPECT_NEAR(e, c.end, 1e-12);
        EXPECT_EQ(axis, c.axis);
        // Both picks lie on the line.
        for (const auto& [u, v] : {std::pair{c.ua, c.va}, std::pair{c.ub, c.vb}}) {
            if (f == UVFamily::U)
                EXPECT_NEAR(u, s + (e - s) * v, 1e-7);
            else
                EXPECT_NEAR(v, s + (e - s) * u, 1e-7);
        }
    }
    // The crossing of a U line and a V line lies on both.
    for (const auto& [a, b, c, d] : {std::array{0.2, 0.4, 0.3, 0.7}, std::array{0.5, 0.5, 0.25, 0.25}, std::array{0.9, 0.1, 0.05, 0.6}}) {
        double u, v;
        ASSERT_TRUE(NetworkIntersection(a, b, c, d, u, v));
        EXPECT_NEAR(u, a + (b - a) * v, 1e-12);
        EXPECT_NEAR(v, c + (d - c) * u, 1e-12);
    }
}

TEST(UVNetworkEditing, RegularNetworkValuesAndRefusals)
{
    Fixture fx(4, 4);
    const Values third = {{0, 0}, {1 / 3.0, 1 / 3.0}, {2 / 3.0, 2 / 3.0}, {1, 1}};
    EXPECT_EQ(OrderValues(fx.engine, UVFamily::U), third);
    EXPECT_EQ(OrderValues(fx.engine, UVFamily::V), third);
    EXPECT_EQ(fx.engine.CurveListTexts(), (std::vector<std::wstring>{L"U-ISO: 1", L"U-ISO: 2", L"U-ISO: 3", L"U-ISO: 4",
                                                                      L"V-ISO: 1", L"V-ISO: 2", L"V-ISO: 3", L"V-ISO: 4"}));
    const auto before = fx.Snapshot();
    for (const auto& [nu, nv] : {std::pair{1, 4}, std::pair{4, 0}}) {
        int a = nu, b = nv;
        EXPECT_FALSE(fx.engine.CreateIsoNetwork(a, b, false));
        EXPECT_FALSE(fx.engine.LastMessage().empty());
        EXPECT_EQ(fx.Snapshot(), before);
    }
    // Without a surface nothing is laid.
    UVSurfaceFitting bare;
    int a = 3, b = 3;
    EXPECT_FALSE(bare.CreateIsoNetwork(a, b, false));
    EXPECT_EQ(bare.CountCurves(), 0);
}

TEST(UVNetworkEditing, UserCurvesAddSortAndRefuse)
{
    Fixture fx(5, 4);  // U isos 0, .25, .5, .75, 1
    // Same u: an axis-parallel U user curve, selected, between its neighbours.
    ASSERT_TRUE(fx.engine.AddUserCurve(0.6, 0.2, 0.6, 0.8));
    EXPECT_EQ(fx.engine.GetSelectedCurve(), 3);
    EXPECT_TRUE(fx.engine.Network().userU[0].bAxisParallel);
    EXPECT_EQ(fx.engine.CurveListTexts()[3], L"U-user: 1");
    // A steep pick pair: the U line 0.3 -> 0.45 sweeps nothing and sorts in.
    ASSERT_TRUE(fx.engine.AddUserCurve(0.3 + 0.15 * 0.2, 0.2, 0.3 + 0.15 * 0.8, 0.8));
    EXPECT_EQ(fx.engine.CurveListTexts()[2], L"U-user: 2");
    const Values u = OrderValues(fx.engine, UVFamily::U);
    for (std::size_t k = 1; k < u.size(); ++k) {
        EXPECT_LT(u[k - 1].first, u[k].first);
        EXPECT_LT(u[k - 1].second, u[k].second);
    }
    // A shallow pick pair gives a V curve.
    ASSERT_TRUE(fx.engine.AddUserCurve(0.1, 0.5, 0.9, 0.6));
    EXPECT_EQ(fx.engine.Network().userV.size(), 1u);

    // Refused, each leaving the network as it was: on an iso curve, across
    // another user curve of the family, a line leaving the square, one point.
    const auto before = fx.Snapshot();
    struct Bad {
        double u1, v1, u2, v2;
    };
    for (const Bad b : {Bad{0.25, 0.1, 0.25, 0.9}, Bad{0.25 + 5e-8, 0.1, 0.25 + 5e-8, 0.9}, Bad{0.45 - 0.1 * 0.2, 0.2, 0.45 - 0.1 * 0.8, 0.8},
                        Bad{0.2, 0.2, 0.4, 0.4}, Bad{0.3, 0.3, 0.3, 0.3}, Bad{0.65, 0.1, 0.55, 0.9}}) {
        EXPECT_FALSE(fx.engine.AddUserCurve(b.u1, b.v1, b.u2, b.v2)) << b.u1 << " " << b.v1;
        EXPECT_FALSE(fx.engine.LastMessage().empty());
        EXPECT_EQ(fx.Snapshot(), before);
    }
}

TEST(UVNetworkEditing, DeleteBringsBackSweptIsoCurves)
{
    Fixture fx(5, 3);
    const Values isoOnly = OrderValues(fx.engine, UVFamily::U);
    // 0.4 -> 0.6 sweeps the iso at 0.5.
    ASSERT_TRUE(fx.engine.AddUserCurve(0.45, 0.25, 0.55, 0.75));
    EXPECT_EQ(fx.engine.CurveListTexts()[2], L"U-user: 1");
    EXPECT_EQ(OrderValues(fx.engine, UVFamily::U).size(), isoOnly.size());
    EXPECT_TRUE(fx.engine.CanDeleteSelectedCurve());
    ASSERT_TRUE(fx.engine.DeleteSelectedCurve());
    EXPECT_EQ(OrderValues(fx.engine, UVFamily::U), isoOnly);
    EXPECT_EQ(fx.engine.GetSelectedCurve(), -1);

    // An iso curve goes without a rebuild; boundary curves stay.
    fx.engine.SelectCurve(1);
    ASSERT_TRUE(fx.engine.DeleteSelectedCurve());
    EXPECT_EQ(OrderValues(fx.engine, UVFamily::U), (Values{{0, 0}, {0.5, 0.5}, {0.75, 0.75}, {1, 1}}));
    EXPECT_EQ(fx.engine.Network().isoU[1].nDeleted, 1);
    const auto before = fx.Snapshot();
    for (const int boundary : {0, 3, 4, 6}) {  // U first and last, V first and last
        ASSERT_NE(fx.engine.SelectCurve(boundary), nullptr);
        EXPECT_FALSE(fx.engine.CanDeleteSelectedCurve());
        EXPECT_FALSE(fx.engine.DeleteSelectedCurve());
        EXPECT_FALSE(fx.engine.ShiftSelectedCurve(0.5, 0.5, 0.52, 0.52));
    }
    fx.engine.ClearCurveSelection();
    EXPECT_FALSE(fx.engine.DeleteSelectedCurve());
    EXPECT_EQ(fx.Snapshot(), before);
}

TEST(UVNetworkEditing, MoveKeepsClearOfNeighbours)
{
    Fixture fx(5, 5);  // neighbours at 0.25 and 0.75 around the iso at 0.5
    struct Case {
        int index;                 // U 2 or V 7
        double from, to;           // along the curve's family
        bool ok;
        double after;              // the curve's value afterwards
    };
    const Case cases[] = {
        {2, 0.5, 0.5, true, 0.5},       // a zero move
        {2, 0.5, 0.6, true, 0.6},
        {2, 0.6, 0.75, false, 0.6},     // onto the neighbour
        {2, 0.6, 0.745, false, 0.6},    // within 0.01 of it
        {2, 0.6, 0.735, true, 0.735},
        {2, 0.735, 0.2, false, 0.735},  // beyond the other neighbour
        {7, 0.5, 0.3, true, 0.3},       // a V curve moves with v
        {7, 0.3, 0.255, false, 0.3},
    };
    for (const Case& c : cases) {
        fx.engine.SelectCurve(c.index);
        const bool isU = c.index < 5;
        // A pick moving across the other direction does not move the curve.
        const bool ok = isU ? fx.engine.MoveSelectedCurve(c.from, 0.1, c.to, 0.9) : fx.engine.MoveSelectedCurve(0.1, c.from, 0.9, c.to);
        EXPECT_EQ(ok, c.ok) << c.index << " " << c.from << " -> " << c.to;
        const Values vals = OrderValues(fx.engine, isU ? UVFamily::U : UVFamily::V);
        EXPECT_NEAR(vals[2].first, c.after, 1e-12);
        EXPECT_NEAR(vals[2].second, c.after, 1e-12);
    }
}

TEST(UVNetworkEditing, StoredNetworksAndSelection)
{
    Fixture fx(4, 3);
    ASSERT_TRUE(fx.engine.AddUserCurve(0.5, 0.1, 0.5, 0.9));
    ReBCurve* selected = fx.engine.SelectCurve(2);
    ASSERT_NE(selected, nullptr);
    EXPECT_TRUE(selected->IsSelected());
    EXPECT_EQ(fx.engine.FindCurveIndex(selected), 2);
    fx.engine.ClearCurveSelection();
    EXPECT_FALSE(selected->IsSelected());
    selected->SetSelected(1);  // as a pick in the view does
    EXPECT_EQ(fx.engine.SyncSelectedCurve(), 2);
    EXPECT_EQ(fx.engine.SelectCurve(99), nullptr);
    EXPECT_EQ(fx.engine.GetSelectedCurve(), -1);

    const auto saved = fx.Snapshot();
    ASSERT_TRUE(fx.engine.StoreSurfaceRecord(fx.surface.get()));
    EXPECT_FALSE(fx.engine.StoreSurfaceRecord(nullptr));
    // The stored copy owns no curves.
    const SurfaceFitRecord* stored = fx.engine.StoredNetworks().Find(fx.surface.get());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->userU[0].curve.get(), nullptr);

    int nu = 6, nv = 6;
    ASSERT_TRUE(fx.engine.CreateIsoNetwork(nu, nv, false));  // the user curve stays among the new isos
    EXPECT_EQ(fx.engine.CountCurves(), 7 + 6);                // 0.5 lies between 0.4 and 0.6
    const auto other = fx.Snapshot();
    ReBSurface unknown;
    EXPECT_FALSE(fx.engine.LoadSurfaceRecord(&unknown));
    EXPECT_EQ(fx.Snapshot(), other);

    nu = 9, nv = 9;
    ASSERT_TRUE(fx.engine.CreateIsoNetwork(nu, nv, true));  // restore: the stored network and its counts
    EXPECT_EQ(nu, 4);
    EXPECT_EQ(nv, 3);
    auto restored = fx.Snapshot();
    restored.selected = saved.selected;
    EXPECT_EQ(restored.u, saved.u);
    EXPECT_EQ(restored.v, saved.v);
    EXPECT_EQ(restored.texts, saved.texts);
    EXPECT_NE(fx.engine.SelectCurve(2), nullptr);  // the curves were built again

    EXPECT_TRUE(fx.engine.RemoveSurface(fx.surface.get()));
    EXPECT_EQ(fx.engine.StoredNetworks().Find(fx.surface.get()), nullptr);
    fx.engine.ClearNetwork();
    EXPECT_EQ(fx.engine.CountCurves(), 0);
}
