// The weld of loose triangles against a brute-force weld written from the
// header's contract, for both weld rules and any thread count; its stops and
// refusals; and the close-pair search of seam zipping against all pairs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernel/algo/MeshWeld.h"
#include "kernel/ReProgress.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The weld by its definition, one corner against every earlier one.
MeshWeldResult BruteWeld(const std::vector<float>& tris, const MeshWeldParams& p)
{
    // Works in four passes: number the distinct keys by first appearance, join keys within
    // tolerance, renumber the kept ones densely, then write the faces. The key searches are
    // linear, so the cost grows with the square of the soup, and the test soups stay small for
    // that reason.
    const size_t n = tris.size() / 9;
    const bool normalised = p.normalise == MeshWeldNormalise::LargestMagnitude;
    auto finiteRaw = [&](size_t t) {
        for (int k = 0; k < 9; ++k)
            if (!std::isfinite(tris[9 * t + size_t(k)])) return false;
        return true;
    };
    // Largest magnitude on each axis, since k % 3 is the axis of the k-th float. A triangle with
    // any non-finite coordinate is left out whole; one infinity here would turn every finite
    // coordinate on that axis into a zero key.
    float largest[3] = {0, 0, 0};
    for (size_t t = 0; t < n; ++t)
        if (finiteRaw(t))
            for (int k = 0; k < 9; ++k) largest[k % 3] = std::max(largest[k % 3], std::fabs(tris[9 * t + size_t(k)]));
    // Multiplies in double and rounds to float once. ExpectSameWeld compares positions bit for
    // bit, so the order of multiplying and rounding matters.
    auto scaled = [&](size_t t, int k) { return float(double(tris[9 * t + size_t(k)]) * p.unitFactor); };
    auto key = [&](size_t t, int k) {
        if (!normalised) return scaled(t, k);
        const float m = largest[k % 3];
        // An axis on which everything is zero has m == 0. Dividing would give NaN, which equals
        // nothing, not even itself, so no corners would weld.
        return m > 0 ? tris[9 * t + size_t(k)] / m : 0.0f;
    };
    // Where floats are spaced wider than the tolerance only equal keys weld.
    double limit = std::numeric_limits<double>::infinity();
    // Tries powers of two until the gap to the next float below exceeds the tolerance. For 1e-7
    // the gap just below 1 is 2^-24, about 6e-8, and just below 2 it is 2^-23, about 1.2e-7, so
    // limit becomes 2. With tolerance zero the limit stays infinite and goes unused.
    if (p.tolerance > 0)
        for (float f = 0x1p-100f; f < 0x1p100f; f *= 2)
            if (double(f) - double(std::nextafter(f, 0.0f)) > p.tolerance) {
                limit = f;
                break;
            }

    MeshWeldResult r;
    std::vector<std::array<float, 3>> keys;  // distinct keys, in order of first appearance
    std::vector<size_t> first;               // their first corners
    // Key index of each corner. The -1 stays on all three corners of a dropped triangle, which is
    // why the last pass needs to look at the first corner only.
    std::vector<int> corner(3 * n, -1);
    for (size_t t = 0; t < n; ++t) {
        // The normalised rule judges the raw coordinates, the other rule the scaled ones. A finite
        // coordinate that the unit factor pushes beyond the float range therefore also drops its
        // triangle under the second rule.
        bool finite = normalised ? finiteRaw(t) : true;
        for (int k = 0; k < 9 && !normalised; ++k) finite = finite && std::isfinite(scaled(t, k));
        if (!finite) {
            ++r.droppedNonFinite;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const std::array<float, 3> q = {key(t, 3 * c), key(t, 3 * c + 1), key(t, 3 * c + 2)};
            // Compares by value, not by bytes, so -0 and +0 are one key. The sign that reaches the
            // positions is that of the first corner.
            size_t i = 0;
            while (i < keys.size() && !(keys[i][0] == q[0] && keys[i][1] == q[1] && keys[i][2] == q[2])) ++i;
            if (i == keys.size()) {
                keys.push_back(q);
                first.push_back(3 * t + size_t(c));
            }
            corner[3 * t + size_t(c)] = int(i);
        }
    }
    // Each key joins the earliest key within reach that kept its own number.
    std::vector<size_t> rep(keys.size());
    auto small = [&](const std::array<float, 3>& q) {
        return std::fabs(q[0]) < limit && std::fabs(q[1]) < limit && std::fabs(q[2]) < limit;
    };
    for (size_t i = 0; i < keys.size(); ++i) {
        rep[i] = i;
        if (!(p.tolerance > 0) || !small(keys[i])) continue;
        for (size_t j = 0; j < i; ++j) {
            // Only keys that kept their number can be joined, so a chain does not creep along.
            // With tolerance 1e-7 and z values 0, 0.9e-7 and 1.8e-7 in that order, the second
            // joins the first; the third is too far from the first, may not join the second, and
            // stays separate.
            if (rep[j] != j || !small(keys[j])) continue;
            bool within = true;
            // The reach is measured on each axis separately, so it is a box and not a ball.
            for (size_t a = 0; a < 3; ++a) within = within && std::fabs(keys[i][a] - keys[j][a]) <= p.tolerance;
            if (within) {
                rep[i] = j;
                // Stops at the earliest key within reach, even if a later one lies nearer.
                break;
            }
        }
    }
    std::vector<int> number(keys.size());
    int kept = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (rep[i] != i) {
            // rep[i] is smaller than i, so its number has already been set.
            number[i] = number[rep[i]];
            continue;
        }
        number[i] = kept++;
        const size_t c = first[i];
        // The position comes from the key's first corner, scaled by the unit factor but never
        // normalised; normalising affects only which corners weld. Positions are written before
        // collapsed triangles are dropped, so a dropped triangle can leave vertices that no face
        // uses.
        for (int a = 0; a < 3; ++a) r.positions.push_back(scaled(c / 3, int(c % 3) * 3 + a));
    }
    for (size_t t = 0; t < n; ++t) {
        if (corner[3 * t] < 0) continue;
        const int a = number[size_t(corner[3 * t])], b = number[size_t(corner[3 * t + 1])],
                  c = number[size_t(corner[3 * t + 2])];
        const bool collapsed =
            p.drop == MeshWeldDrop::AnyTwoShared ? (a == b || b == c || a == c) : (a == b && b == c);
        if (collapsed) {
            ++r.droppedDegenerate;
            continue;
        }
        r.faces.insert(r.faces.end(), {a, b, c});
        r.sources.push_back(int(t));
    }
    return r;
}

std::vector<MeshWeldParams> BothRules()
{
    return {MeshWeldParams::ScaledWithinTolerance(1.0), MeshWeldParams::NormalisedExact(1.0)};
}

void ExpectSameWeld(const MeshWeldResult& got, const MeshWeldResult& want)
{
    // An ASSERT leaves only this helper, so the calling test carries on. The size check must come
    // before memcmp, which would otherwise read past the shorter array.
    ASSERT_EQ(got.status, ReAlgoStatus::Done) << got.reason;
    ASSERT_EQ(got.positions.size(), want.positions.size());
    // Compares bits, so a -0 where +0 is expected fails, although the two are equal as floats.
    EXPECT_EQ(std::memcmp(got.positions.data(), want.positions.data(), want.positions.size() * sizeof(float)), 0);
    EXPECT_EQ(got.faces, want.faces);
    EXPECT_EQ(got.sources, want.sources);
    EXPECT_EQ(got.droppedNonFinite, want.droppedNonFinite);
    EXPECT_EQ(got.droppedDegenerate, want.droppedDegenerate);
}

// Loose triangles over a small grid with what a weld must get right:
// repeated corners, -0 beside +0, corners a little inside and a little
// outside the tolerance (and chains of them), coordinates where floats are
// coarser than the tolerance, NaN and infinite corners, collapses.
std::vector<float> AwkwardSoup(int side, unsigned seed, float step)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, 19);
    std::vector<float> tris;
    // Each call draws again, so the copies of one grid point differ: draws 0 to 6 out of 20
    // disturb it, the other 13 leave it alone.
    auto corner = [&](int i, int j) {
        float p[3] = {(float(i) - float(side) / 2) * step, float(j) * step, 0.0f};
        // For an even side, x is zero on this column; odd rows get the negative zero.
        if (i == side / 2) p[0] = (j % 2) ? -0.0f : 0.0f;
        switch (pick(rng)) {
        case 0: p[0] += 0.9e-7f; break;
        case 1: p[1] += 1.2e-7f; break;
        case 2: p[2] = 0.9e-7f; break;
        // Together with the 0.9e-7 of the case before and the plain zero this forms a chain in z.
        case 3: p[2] = 1.8e-7f; break;
        case 4: p[2] = 3.0f; break;                     // coarse floats in z
        case 5: p[2] = std::nextafter(3.0f, 4.0f); break;
        case 6: p[1] = std::nextafter(p[1], 1e9f); break;  // one float apart
        default: break;
        }
        tris.insert(tris.end(), p, p + 3);
    };
    for (int i = 0; i + 1 < side; ++i)
        for (int j = 0; j + 1 < side; ++j) {
            corner(i, j), corner(i + 1, j), corner(i + 1, j + 1);
            corner(i, j), corner(i + 1, j + 1), corner(i, j + 1);
            // The first cell, i = j = 0, always qualifies, so every soup with a side of at least 2
            // holds a non-finite triangle. The repeated corners are still disturbed at random, so
            // a given one of these triangles need not collapse.
            if ((i * side + j) % 23 == 0) {
                corner(i, j), corner(i, j), corner(i + 1, j);  // two corners shared
                corner(i, j), corner(i, j), corner(i, j);      // all three
                const float bad[9] = {0, 0, 0, kNaN, 0, 0, 1, 1, kInf};
                tris.insert(tris.end(), bad, bad + 9);
            }
        }
    return tris;
}

MeshWeldResult Weld(const std::vector<float>& tris, MeshWeldParams p, int threads,
                    const ReProgress& progress = ReProgress())
{
    p.threads = threads;
    p.listSources = true;
    p.progress = progress;
    return WeldMesh(MeshWeldInput::Corners(tris.data(), tris.size() / 9), p);
}

TEST(MeshWeld, BothRulesMatchTheirDefinitionOnAnyThreadCount)
{
    struct Case {
        const char* name;
        MeshWeldParams params;
        float step;
    } cases[] = {
        {"readers' rule, metres", MeshWeldParams::ScaledWithinTolerance(1.0), 1e-3f},
        {"readers' rule, millimetres", MeshWeldParams::ScaledWithinTolerance(0.001), 0.5f},
        {"textured rule", MeshWeldParams::NormalisedExact(1.0), 1e-3f},
        {"textured rule, coarse grid", MeshWeldParams::NormalisedExact(0.001), 3.7f},
    };
    MeshWeldParams wide = MeshWeldParams::ScaledWithinTolerance(1.0);
    wide.tolerance = 3e-4;  // reaches across grid steps: chains, and a limit far above 2
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> tris = AwkwardSoup(36, 11, c.step);
        const MeshWeldResult want = BruteWeld(tris, c.params);
        // Checks the reference itself: without drops in the soup, the comparison of the drop
        // counts would prove nothing.
        ASSERT_GT(want.droppedNonFinite, 0);
        ASSERT_GT(want.droppedDegenerate, 0);
        for (int threads : {1, 2, 3, 8}) {
            SCOPED_TRACE(threads);
            ExpectSameWeld(Weld(tris, c.params, threads), want);
        }
    }
    // The step is a third of the tolerance, so one kept vertex can take in neighbours up to about
    // three steps away, and the result depends on which key comes first. The limit for 3e-4 is
    // 8192, so the corners at z = 3 weld by tolerance too.
    const std::vector<float> tris = AwkwardSoup(30, 5, 1e-4f);
    for (int threads : {1, 4}) ExpectSameWeld(Weld(tris, wide, threads), BruteWeld(tris, wide));
}

TEST(MeshWeld, RulesDifferWhereTheyShould)
{
    // Two triangles sharing an edge; the second's shared corners moved by
    // 5e-8: within the readers' tolerance, not equal for the exact rule.
    // A third triangle has two equal corners: only the readers' rule drops it.
    const float d = 5e-8f;
    // Floats near 0.1 lie about 7.5e-9 apart and near 0.2 about 1.5e-8, so adding d does give
    // different floats.
    const std::vector<float> tris = {0.1f, 0.1f, 0, 0.2f, 0.1f, 0, 0.2f, 0.2f, 0,                //
                                     0.1f + d, 0.1f, 0, 0.2f, 0.2f + d, 0, 0.1f, 0.2f, 0,        //
                                     0.5f, 0.5f, 0, 0.5f, 0.5f, 0, 0.6f, 0.5f, 0};
    const MeshWeldResult reader = Weld(tris, MeshWeldParams::ScaledWithinTolerance(1.0), 1);
    EXPECT_EQ(reader.positions.size() / 3, 6u);  // 4 of the square, 2 of the pinched triangle
    EXPECT_EQ(reader.faces, (std::vector<int>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(reader.droppedDegenerate, 1);
    const MeshWeldResult exact = Weld(tris, MeshWeldParams::NormalisedExact(1.0), 1);
    // Nothing is shared between the first two triangles, which gives 6 vertices. The third adds 2
    // and stays as face 6, 6, 7, because this rule drops a triangle only when all three corners
    // coincide.
    EXPECT_EQ(exact.positions.size() / 3, 8u);
    EXPECT_EQ(exact.faces.size(), 9u);
    EXPECT_EQ(exact.sources, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(exact.droppedDegenerate, 0);
}

TEST(MeshWeld, NormalisationMakesTheExactRuleIndependentOfEachAxisScale)
{
    // Scaling an axis by a power of two scales its largest magnitude alike:
    // the normalised corners, hence the weld, do not change.
    const std::vector<float> tris = AwkwardSoup(24, 3, 0.37f);
    std::vector<float> stretched = tris;
    const float scale[3] = {0x1p10f, 0x1p-7f, 0x1p3f};
    for (size_t i = 0; i < stretched.size(); ++i) stretched[i] *= scale[i % 3];
    const MeshWeldParams exact = MeshWeldParams::NormalisedExact(1.0);
    for (int threads : {1, 3}) {
        const MeshWeldResult a = Weld(tris, exact, threads), b = Weld(stretched, exact, threads);
        EXPECT_EQ(a.faces, b.faces);
        ASSERT_EQ(a.positions.size(), b.positions.size());
        for (size_t i = 0; i < a.positions.size(); ++i) {
            if (!std::isfinite(a.positions[i])) continue;
            // Positions come back unnormalised, so the stretched weld must return exactly the
            // stretched positions of the plain one.
            EXPECT_EQ(a.positions[i] * scale[i % 3], b.positions[i]) << i;
        }
    }
    // Without normalisation the absolute tolerance sees the stretch.
    const MeshWeldParams reader = MeshWeldParams::ScaledWithinTolerance(1.0);
    // Six corners at five different points: the origin, the three unit points, and one 0.5e-7 from
    // the origin along x.
    const std::vector<float> near = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0.5e-7f, 0, 0, 0, 1, 0, 0, 0, 1};
    std::vector<float> far = near;
    for (size_t i = 0; i < far.size(); i += 3) far[i] *= 0x1p10f;
    EXPECT_EQ(Weld(near, reader, 1).positions.size() / 3, 4u);  // 0.5e-7 joins the origin
    EXPECT_EQ(Weld(far, reader, 1).positions.size() / 3, 5u);   // 5.12e-5 does not
}

TEST(MeshWeld, NumberedAndScatteredCornersWeldAsTheTrianglesWrittenOut)
{
    const std::vector<float> tris = AwkwardSoup(30, 8, 1e-3f);
    // Each triangle in a record of its own: corners 16 bytes apart, records
    // in reverse order of the pointers.
    const size_t count = tris.size() / 9;
    // Three corners of four floats each make a record of 12. The filler -7 occurs nowhere in the
    // soup, so reading with the wrong stride shows up in the positions.
    std::vector<float> records(12 * count, -7.0f);
    std::vector<const float*> scattered(count);
    for (size_t t = 0; t < count; ++t) {
        float* r = &records[12 * (count - 1 - t)];
        for (int k = 0; k < 3; ++k) std::copy_n(&tris[9 * t + 3 * size_t(k)], 3, r + 4 * k);
        scattered[t] = r;
    }
    // One point per corner in reverse order, plus points no triangle names.
    const size_t corners = tris.size() / 3;
    std::vector<float> points(tris.size());
    std::vector<int> numbers(corners);
    for (size_t i = 0; i < corners; ++i) {
        std::copy_n(&tris[3 * i], 3, &points[3 * (corners - 1 - i)]);
        // Corner i finds its point at the mirrored place, so vertices numbered in point order
        // instead of corner order would not match.
        numbers[i] = int(corners - 1 - i);
    }
    // Neither point may leave a trace: the NaN must not count as a dropped triangle, nor the other
    // appear among the positions.
    points.insert(points.end(), {kNaN, 0, 0, 0.5f, 0.5f, 0.5f});
    for (const MeshWeldParams& rule : BothRules())
        for (int threads : {1, 2, 8}) {
            SCOPED_TRACE(threads);
            MeshWeldParams p = rule;
            p.threads = threads;
            p.listSources = true;
            const MeshWeldResult want = Weld(tris, rule, 1);
            ExpectSameWeld(WeldMesh(MeshWeldInput::Indexed(points.data(), points.size() / 3, numbers.data(),
                                                           numbers.size() / 3),
                                    p),
                           want);
            ExpectSameWeld(WeldMesh(MeshWeldInput::Scattered(scattered.data(), count, 16), p), want);
        }
}

// A global, because the callback is a plain function without a context argument. It must be set
// before each run; the callback returns 1 to go on and 0 from the g_reportsLeft-th call onwards.
// With 2 left, the first call returns 1 and the second 0.
int g_reportsLeft = 0;
int StopAfterReports(int, const std::wstring&) { return --g_reportsLeft > 0 ? 1 : 0; }

TEST(MeshWeld, AStopInAnyPhaseLeavesNothingAndTheInputAlone)
{
    const std::vector<float> tris = AwkwardSoup(40, 2, 1e-3f);
    const std::vector<float> before = tris;
    for (const MeshWeldParams& rule : BothRules())
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            int stops = 0;
            MeshWeldResult r;
            // Moves the stop one report later each round until a weld runs to its end, so every
            // report gets its turn as the stopping point. If the weld were still stopped at the
            // 99th, the status check in ExpectSameWeld would fail.
            for (int reports = 1; reports < 100; ++reports) {
                g_reportsLeft = reports;
                r = Weld(tris, rule, threads, ReProgress(&StopAfterReports));
                if (r.status != ReAlgoStatus::Stopped) break;
                ++stops;
                EXPECT_TRUE(r.positions.empty() && r.faces.empty() && r.sources.empty());
            }
            EXPECT_GE(stops, threads > 1 ? 5 : 2);  // every phase reports
            // r is now the first run that was not stopped, and the stops before it must not have
            // affected it.
            ExpectSameWeld(r, BruteWeld(tris, rule));
            EXPECT_EQ(std::memcmp(tris.data(), before.data(), tris.size() * sizeof(float)), 0);
        }
    // A stop asked before the weld starts.
    ReProgress stopped;
    stopped.RequestStop();
    EXPECT_EQ(Weld(tris, MeshWeldParams::ScaledWithinTolerance(1.0), 2, stopped).status, ReAlgoStatus::Stopped);
}

TEST(MeshWeld, BadParametersAreRefusedBeforeAnyWork)
{
    const std::vector<float> tris = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // Three points are passed with these, so 3 is one past the last valid number.
    const std::vector<int> numbers = {0, 1, 3};
    const float* first = tris.data();
    MeshWeldParams ok = MeshWeldParams::ScaledWithinTolerance(1.0);
    struct Case {
        const char* name;
        MeshWeldParams params;
        MeshWeldInput input;
    };
    // Each case starts from valid parameters and spoils one thing, so a refusal can only come from
    // that. The short strides are 24 bytes where a triangle takes 36, and 8 where a corner takes
    // 12.
    MeshWeldParams negative = ok, nan = ok, zeroUnit = ok, infUnit = ok;
    negative.tolerance = -1e-7;
    nan.tolerance = std::nan("");
    zeroUnit.unitFactor = 0;
    infUnit.unitFactor = kInf;
    const Case cases[] = {
        {"negative tolerance", negative, MeshWeldInput::Corners(tris.data(), 1)},
        {"NaN tolerance", nan, MeshWeldInput::Corners(tris.data(), 1)},
        {"zero unit factor", zeroUnit, MeshWeldInput::Corners(tris.data(), 1)},
        {"infinite unit factor", infUnit, MeshWeldInput::Corners(tris.data(), 1)},
        {"no corners", ok, MeshWeldInput::Corners(nullptr, 1)},
        {"short stride", ok, MeshWeldInput::Corners(tris.data(), 1, 24)},
        {"short corner stride", ok, MeshWeldInput::Scattered(&first, 1, 8)},
        {"corner number past the points", ok, MeshWeldInput::Indexed(tris.data(), 3, numbers.data(), 1)},
    };
    for (const Case& c : cases) {
        const MeshWeldResult r = WeldMesh(c.input, c.params);
        EXPECT_EQ(r.status, ReAlgoStatus::Refused) << c.name;
        EXPECT_FALSE(r.reason.empty()) << c.name;
        EXPECT_TRUE(r.positions.empty() && r.faces.empty()) << c.name;
    }
    // A null pointer is refused with a count of 1 but accepted with a count of 0, which is an
    // empty weld and no error.
    const MeshWeldResult none = WeldMesh(MeshWeldInput::Corners(nullptr, 0), ok);
    EXPECT_EQ(none.status, ReAlgoStatus::Done);
    EXPECT_TRUE(none.positions.empty());
}

TEST(MeshWeld, ClosePairsAreAllPairsWithinTheDistanceNearestFirst)
{
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> a, b;
    for (int i = 0; i < 300; ++i) a.insert(a.end(), {u(rng), u(rng), u(rng) * 0.1f});
    for (int i = 0; i < 200; ++i) b.insert(b.end(), {u(rng), u(rng), u(rng) * 0.1f});
    // These guarantee pairs at distance 0, with b's points 200 to 229 matching a's 0 to 29.
    b.insert(b.end(), a.begin(), a.begin() + 30);  // equal points: distance 0
    b.insert(b.end(), {kNaN, 0, 0, 1e30f, 1e30f, 1e30f, -1e30f, 0, 0});
    // The 1e30 point also stands in b, so that pair must be found at every distance. The infinite
    // point pairs with nothing, not even itself, since infinity minus infinity is NaN.
    a.insert(a.end(), {1e30f, 1e30f, 1e30f, kInf, 0, 0});
    auto brute = [](const std::vector<float>& p, const std::vector<float>& q, double d) {
        std::vector<MeshWeldPair> pairs;
        for (size_t i = 0; i < p.size() / 3; ++i)
            for (size_t j = 0; j < q.size() / 3; ++j) {
                double s = 0;
                for (int k = 0; k < 3; ++k) {
                    // Subtracts in double: the square of 1e30 is 1e60, which overflows a float.
                    const double x = double(p[3 * i + size_t(k)]) - q[3 * j + size_t(k)];
                    s += x * x;
                }
                if (std::sqrt(s) <= d) pairs.push_back({std::sqrt(s), int(i), int(j)});
            }
        // Pairs are gathered by first index, then second, and the stable sort keeps that order
        // among equal distances. FindWeldPairs must break ties the same way to match.
        std::stable_sort(pairs.begin(), pairs.end(),
                         [](const MeshWeldPair& x, const MeshWeldPair& y) { return x.distance < y.distance; });
        return pairs;
    };
    auto same = [](const std::vector<MeshWeldPair>& x, const std::vector<MeshWeldPair>& y) {
        ASSERT_EQ(x.size(), y.size());
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_EQ(x[i].distance, y[i].distance) << i;
            EXPECT_EQ(x[i].first, y[i].first) << i;
            EXPECT_EQ(x[i].second, y[i].second) << i;
        }
    };
    for (double d : {0.0, 0.05, 0.2}) {
        SCOPED_TRACE(d);
        same(FindWeldPairs(a.data(), a.size() / 3, b.data(), b.size() / 3, d), brute(a, b, d));
        // Searching a set against itself must report each finite point with itself at distance 0,
        // and each close pair both ways round.
        same(FindWeldPairs(a.data(), a.size() / 3, a.data(), a.size() / 3, d), brute(a, a, d));
    }
    EXPECT_TRUE(FindWeldPairs(a.data(), a.size() / 3, b.data(), b.size() / 3, -1.0).empty());
}

}  // namespace
