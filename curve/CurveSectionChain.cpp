/*
 * Takes a section cut from raw ordered points to clean polylines, and separately samples a guide
 * curve into planes. The three line functions share no state: each splits a const line into pieces
 * it owns and returns new lines. Filtering and chaining both return one flat line in which the
 * gaps survive only as long steps, so the next stage has to find the pieces again from the spacing
 * of the line it is given.
 */
#include "curve/CurveSectionChain.h"

#include <algorithm>
#include <cmath>

#include "kernel/ReCurve.h"

namespace {

using Pieces = std::vector<std::unique_ptr<ReScanLine>>;

Pieces Split(const ReScanLine& line, double gap)
{
    // BreakByDistance fills a vector of raw pointers; each is wrapped at once, so the pieces are
    // freed with the returned vector.
    std::vector<ReScanLine*> raw;
    line.BreakByDistance(raw, gap);
    Pieces out;
    for (ReScanLine* p : raw)
        out.emplace_back(p);
    return out;
}

void Append(ReScanLine& to, const ReScanLine& from)
{
    for (int i = 0; i < from.GetNumOfPoints(); ++i)
        to.AddPoint(from.GetPoint(i));
}

}  // namespace

std::unique_ptr<ReScanLine> FilterSectionPieces(const ReScanLine& line)
{
    auto out = std::make_unique<ReScanLine>();
    const double avg = line.CalculateAverageDistance();
    // With a mean spacing of 0.1 the line splits at gaps wider than 1.0, and a point counts as
    // repeated within 0.1 of another piece.
    Pieces pieces = Split(line, 10.0 * avg);
    if (pieces.size() == 1) {
        Append(*out, *pieces.front());
        return out;
    }
    for (std::size_t c = 0; c < pieces.size(); ++c) {
        const ReScanLine& piece = *pieces[c];
        // Twenty points or more keep a piece without any distance test.
        bool keep = piece.GetNumOfPoints() >= 20;
        for (int k = 0; !keep && k < piece.GetNumOfPoints(); ++k) {
            bool near = false;
            for (std::size_t j = 0; j < pieces.size() && !near; ++j) {
                if (j == c)
                    continue;
                const int at = pieces[j]->GetClosestPointOnScanLine(piece.GetPoint(k));
                near = at >= 0 && pieces[j]->GetPoint(at).DistanceToPoint(piece.GetPoint(k)) < avg;
            }
            keep = !near;  // one point of its own keeps the piece
        }
        if (keep)
            Append(*out, piece);
    }
    return out;
}

std::unique_ptr<ReScanLine> ChainSectionPieces(const ReScanLine& line)
{
    auto out = std::make_unique<ReScanLine>();
    if (line.GetNumOfPoints() == 0)
        return out;
    // The return above guarantees a point to start from, since the chain begins with piece 0
    // unconditionally.
    Pieces pieces = Split(line, 10.0 * line.CalculateAverageDistance());
    std::vector<char> placed(pieces.size(), 0);
    std::vector<std::size_t> chain{0};
    placed[0] = 1;
    for (std::size_t pass = 1; pass < pieces.size(); ++pass) {
        const ReScanLine& first = *pieces[chain.front()];
        const ReScanLine& last = *pieces[chain.back()];
        const RePoint<double> head = first.GetPoint(0), tail = last.GetPoint(last.GetNumOfPoints() - 1);
        double best = 1e16;
        std::size_t pick = 0;
        int join = -1;
        for (std::size_t j = 0; j < pieces.size(); ++j) {
            if (placed[j])
                continue;
            const ReScanLine& p = *pieces[j];
            const RePoint<double> a = p.GetPoint(0), b = p.GetPoint(p.GetNumOfPoints() - 1);
            // The index records the join: 0 and 1 are at the head, 2 and 3 at the tail. For a
            // chain from x = 0 to 10 and a piece running from 30 to 12, d is {30, 12, 20, 2}; join
            // 3 wins, so the piece is reversed and appended as 12 to 30.
            const double d[4] = {head.DistanceToPoint(a), head.DistanceToPoint(b), tail.DistanceToPoint(a),
                                 tail.DistanceToPoint(b)};
            for (int k = 0; k < 4; ++k)
                if (d[k] < best) {
                    best = d[k];
                    pick = j;
                    join = k;
                }
        }
        if (join < 0)
            continue;
        placed[pick] = 1;
        // Head joins put the piece in front; first-to-head and last-to-tail
        // joins turn it round so that it runs on with the chain.
        if (join == 0 || join == 3)
            pieces[pick]->Reverse();
        if (join <= 1)
            chain.insert(chain.begin(), pick);
        else
            chain.push_back(pick);
    }
    for (std::size_t k : chain)
        Append(*out, *pieces[k]);
    return out;
}

std::vector<std::unique_ptr<ReScanLine>> BreakAtWideGaps(const ReScanLine& line)
{
    std::vector<std::unique_ptr<ReScanLine>> out;
    const int n = line.GetNumOfPoints();
    if (n < 2)
        return out;
    std::vector<double> d;
    d.reserve(static_cast<std::size_t>(n) - 1);
    for (int i = 1; i < n; ++i)
        d.push_back(line.GetPoint(i).SquareDistanceToPoint(line.GetPoint(i - 1)));
    // Squared steps sort in the same order as the steps, so one root is enough.
    std::sort(d.begin(), d.end());
    // 100 steps give index 95. Up to 20 steps the index is the last one, so the longest step
    // itself sets the limit and none can exceed it.
    const double q = d[static_cast<std::size_t>(0.95 * static_cast<double>(d.size()))];
    for (auto& piece : Split(line, 3.0 * std::sqrt(q)))
        if (piece->GetNumOfPoints() >= 2)
            out.push_back(std::move(piece));
    return out;
}

std::vector<RePlane> GuideCurvePlanes(const ReBCurve& guide, int count)
{
    std::vector<RePlane> planes;
    double t0 = 0.0, t1 = 0.0;
    if (count < 1 || !guide.GetParameterRange(t0, t1))
        return planes;
    // The step is fixed before a closed curve loses its last sample: range 0 to 1 with count 5
    // gives 0, 0.25, 0.5 and 0.75. A count of 1 would divide by zero, so it uses the start only.
    const double step = count == 1 ? 0.0 : (t1 - t0) / (count - 1);
    if (guide.IsClosed() && count >= 2)
        --count;
    for (int k = 0; k < count; ++k) {
        const double t = std::min(t1, t0 + k * step);
        RePoint<double> p;
        ReVector<double> tangent;
        // A sample without a usable tangent is skipped, so fewer planes than count may come back.
        if (!guide.EvaluatePointAndTangent(t, p, tangent) || !(tangent.Length() > 0.0))
            continue;
        planes.emplace_back(tangent.Normalized(), p);
    }
    return planes;
}
