// Feature-line editing on the region labels of a half-edge mesh.
#include "kernel/algo/ReHEFeatureLineEdit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "HEMeshPaths.h"
#include "kernel/algo/AutoSurfacing.h"
#include "kernel/ReEdgeIndex.h"
#include "kernel/ReHEMesh.h"
#include "kernel/ReScanLine.h"
#include "kernel/algo/ReSegMentForPolyMesh.h"

// Edits the borders between labelled face regions of a triangle half-edge mesh by changing face
// labels, not the mesh. The lines are derived data: Refresh traces them from the labels into
// m_Lines, m_LineOf and m_OnLine, while cutting, merging and rerouting write new labels and set
// m_bDirty, so that the next query rebuilds them. Edits and queries give 0 or false until mesh and
// region manager are set with one label per face. Path searches return vertex lists that the
// splitting code can cut along. The last function stands apart: it turns a screen stroke into such
// a path without using regions.
void ReHEFeatureLineEdit::SetHEMesh(ReHEMesh* mesh)
{
    m_pMesh = mesh;
    m_bDirty = true;
    m_bMoveUndo = false;
}

void ReHEFeatureLineEdit::SetSubRegionManager(ReHESubRegionManager* regions)
{
    m_pRegions = regions;
    m_bDirty = true;
    m_bMoveUndo = false;
}

// The size test catches a mesh and a label list that do not belong together, for example after one
// of them was replaced. The flood fills index labels by face number and rely on this.
bool ReHEFeatureLineEdit::Ready() const
{
    return m_pMesh != nullptr && m_pRegions != nullptr &&
           static_cast<int>(m_pRegions->GetFaceRegions().size()) == m_pMesh->GetNumOfFaces();
}

// Rebuilds the line tables only when an edit has marked them stale. Line indices and references
// into m_Lines taken before a rebuild no longer hold after it, so callers copy a Line they need
// across one.
void ReHEFeatureLineEdit::Refresh()
{
    if (!m_bDirty || !Ready()) return;
    m_bDirty = false;
    const LabelBorders b = TraceLabelBorders(*m_pMesh, m_pRegions->GetFaceRegions());
    const int nV = m_pMesh->GetNumOfVertices();
    m_Lines.clear();
    // m_LineOf holds the index of the one line a vertex can be moved with, -1 for a vertex on no
    // line, or -2 for a vertex on a border that must stay fixed. m_OnLine marks border vertices of
    // both sorts.
    m_LineOf.assign(static_cast<size_t>(nV), -1);
    m_OnLine.assign(static_cast<size_t>(nV), 0);
    for (const LabelBorder& x : b.borders) {
        for (int v : x.vertices) m_OnLine[v] = 1;
        // A border with no region on one side separates nothing that could be merged or rerouted.
        // It gets no entry in m_Lines, but its vertices are pinned with -2.
        if (x.left < 0 || x.right < 0) {
            for (int v : x.vertices) m_LineOf[v] = -2;
            continue;
        }
        const int l = static_cast<int>(m_Lines.size());
        m_Lines.push_back({x.vertices, x.left, x.right, x.closed});
        for (size_t i = 0; i < x.vertices.size(); ++i) {
            const int v = x.vertices[i];
            const bool end = !x.closed && (i == 0 || i + 1 == x.vertices.size());
            // Only an inner vertex seen for the first time and off the mesh boundary gets the line
            // index. A vertex where three open lines meet is an end of each, so it becomes -2; a
            // second line through an already claimed vertex turns it to -2 as well.
            if (m_LineOf[v] == -1 && !end && !hepath::IsBoundaryVertex(*m_pMesh, v)) m_LineOf[v] = l;
            else m_LineOf[v] = -2;
        }
    }
}

// Gives -1 without a mesh, which is why callers can test the index before they ask Ready.
int ReHEFeatureLineEdit::IndexOf(const ReHEVertex* v) const
{
    return m_pMesh == nullptr ? -1 : m_pMesh->GetVertexIndex(v);
}

ReHENodeList ReHEFeatureLineEdit::NodesOf(const std::vector<int>& vertices) const
{
    ReHENodeList nodes;
    for (int v : vertices) nodes.push_back({v, m_pMesh->GetVertex(v).GetPoint()});
    return nodes;
}

int ReHEFeatureLineEdit::GetFeatureLines(std::vector<ReHEFeatureLine>& lines)
{
    lines.clear();
    if (!Ready()) return 0;
    Refresh();
    // The normals are compared through their dot product, so the angle becomes a cosine once. With
    // a feature angle of 60 degrees the limit is 0.5, and an edge counts as sharp when the dot
    // product is below that.
    const double cosSharp = std::cos(m_pRegions->GetFeatureAngle() * 3.14159265358979323846 / 180.0);
    for (const Line& l : m_Lines) {
        ReHEFeatureLine f;
        f.m_Nodes = NodesOf(l.vertices);
        f.m_bClosed = l.closed;
        f.m_nRegionLeft = l.left;
        f.m_nRegionRight = l.right;
        int sharp = 0, edges = 0;
        const size_t n = l.vertices.size();
        // A closed line does not repeat its first vertex, so it has one edge more than an open
        // one. Four vertices give three edges when open and four when closed, the last wrapping to
        // index 0 through the modulo.
        for (size_t i = 0; i + 1 < n + (l.closed ? 1 : 0); ++i) {
            const int h = hepath::HalfEdgeBetween(*m_pMesh, l.vertices[i], l.vertices[(i + 1) % n]);
            if (h < 0 || hepath::FaceAcross(*m_pMesh, h) < 0) continue;
            const ReVector<double> a = m_pMesh->GetFaceNormal(m_pMesh->GetHalfEdge(h).m_nFace);
            const ReVector<double> b = m_pMesh->GetFaceNormal(hepath::FaceAcross(*m_pMesh, h));
            ++edges;
            sharp += a.Dot(b) < cosSharp ? 1 : 0;
        }
        // A line is of kind 1 when at least half of its measured edges are sharp: 3 of 5 gives 6
        // >= 5 and kind 1, 2 of 5 gives 4 >= 5 and kind 0. Without a measured edge the kind is 0.
        f.m_nKind = edges > 0 && 2 * sharp >= edges ? 1 : 0;
        f.m_pScanLine = new ReScanLine();
        std::vector<RePoint<double>> pts;
        for (const ReHESampleNode& x : f.m_Nodes) pts.push_back(x.m_Point);
        f.m_pScanLine->SetPoints(pts);
        if (l.closed) f.m_pScanLine->MakeClosed();
        lines.push_back(std::move(f));
    }
    return static_cast<int>(lines.size());
}

bool ReHEFeatureLineEdit::IsFeatureVertex(const ReHEVertex* v)
{
    const int i = IndexOf(v);
    if (i < 0 || !Ready()) return false;
    Refresh();
    return m_OnLine[i] != 0;
}

// Narrower than IsFeatureVertex: line ends, junctions and mesh boundary vertices lie on a line but
// give false here, because m_LineOf holds -2 for them.
bool ReHEFeatureLineEdit::IsPolyVertex(const ReHEVertex* v)
{
    const int i = IndexOf(v);
    if (i < 0 || !Ready()) return false;
    Refresh();
    return m_LineOf[i] >= 0;
}

int ReHEFeatureLineEdit::GetFeatureLineByVertex(const ReHEVertex* v, std::vector<ReHEVertex*>& vertices,
                                                std::vector<std::vector<int>>& halfEdges)
{
    vertices.clear();
    halfEdges.clear();
    const int i = IndexOf(v);
    if (i < 0 || !Ready()) return 0;
    Refresh();
    int l = m_LineOf[i];
    // Ends and junctions have no line of their own in m_LineOf, so the lines are scanned and the
    // first one holding the vertex is taken. At a junction the answer therefore depends on the
    // order of m_Lines.
    if (l < 0)
        for (int k = 0; k < static_cast<int>(m_Lines.size()) && l < 0; ++k)
            if (std::find(m_Lines[k].vertices.begin(), m_Lines[k].vertices.end(), i) != m_Lines[k].vertices.end()) l = k;
    if (l < 0) return 0;
    const Line& line = m_Lines[l];
    halfEdges.emplace_back();
    const size_t n = line.vertices.size();
    for (size_t k = 0; k < n; ++k) {
        vertices.push_back(&m_pMesh->GetVertex(line.vertices[k]));
        // The half-edge list has one entry fewer than the vertex list for an open line and equally
        // many for a closed one, where the last entry leads back to the first vertex.
        if (k + 1 < n || line.closed) halfEdges.back().push_back(hepath::HalfEdgeBetween(*m_pMesh, line.vertices[k], line.vertices[(k + 1) % n]));
    }
    return 1;
}

// Walks the faces around v through its outgoing half-edges. BestPath uses it to leave out regions
// that cannot hold a path between its two ends.
bool ReHEFeatureLineEdit::Touches(int v, int r) const
{
    bool yes = false;
    hepath::ForOutgoing(*m_pMesh, v, [&](int h) { yes = yes || m_pRegions->GetRegionOfFace(m_pMesh->GetHalfEdge(h).m_nFace) == r; });
    return yes;
}

// Finds a path from a to b whose inner vertices are off all lines and surrounded by faces of the
// region alone. An empty result means there is none; cost has a meaning only when the path is not
// empty.
std::vector<int> ReHEFeatureLineEdit::PathInRegion(int a, int b, int region, const RePlane* plane, double& cost)
{
    cost = 0.0;
    const ReHEMesh& m = *m_pMesh;
    const auto inside = [&](int w) {
        if (m_OnLine[w]) return false;
        bool all = true;
        hepath::ForOutgoing(m, w, [&](int h) { all = all && m_pRegions->GetRegionOfFace(m.GetHalfEdge(h).m_nFace) == region; });
        return all;
    };
    const auto off = [&](int w) { return plane ? std::abs(plane->SignedDistance(m.GetVertex(w).GetPoint())) : 0.0; };
    hepath::Search search(m.GetNumOfVertices());
    // A single edge between the two ends must lie inside the region too.
    const int direct = hepath::HalfEdgeBetween(m, a, b);
    if (direct >= 0) {
        const int f = m.GetHalfEdge(direct).m_nFace, g = hepath::FaceAcross(m, direct);
        if (g >= 0 && m_pRegions->GetRegionOfFace(f) == region && m_pRegions->GetRegionOfFace(g) == region) {
            cost = hepath::Dist(m, a, b);
            return {a, b};
        }
    }
    // Each edge costs its length plus four times the mean distance of its ends from the plane,
    // which pulls the path towards the plane section without forcing it there. An edge of length 1
    // with ends 0.5 and 1.5 away costs 1 + 4 * 1 = 5. Without a plane this is the plain shortest
    // path.
    std::vector<int> path = search.Path(m, a, b, inside, [&](int x, int y) {
        return hepath::Dist(m, x, y) + 4.0 * 0.5 * (off(x) + off(y));
    });
    cost = search.Distance(b);
    // Ends joined by an edge along a line are no path through the region.
    if (path.size() == 2) return {};
    return path;
}

std::vector<int> ReHEFeatureLineEdit::BestPath(int a, int b, const RePlane* plane)
{
    // The cheapest of the paths through the regions both vertices touch.
    std::vector<int> best;
    double bestCost = 0.0;
    for (int r = 0; r < m_pRegions->GetNumOfRegions(); ++r) {
        if (!Touches(a, r) || !Touches(b, r)) continue;
        double cost;
        std::vector<int> path = PathInRegion(a, b, r, plane, cost);
        // The strict comparison keeps the region with the lower number when two paths cost the
        // same.
        if (!path.empty() && (best.empty() || cost < bestCost)) {
            best = std::move(path);
            bestCost = cost;
        }
    }
    return best;
}

int ReHEFeatureLineEdit::GetIntersectEdges(const ReHEVertex* v0, const ReHEVertex* v1, RePlane plane,
                                           std::vector<RePoint<double>>& points, ReHENodeList& nodes, int)
{
    points.clear();
    nodes.clear();
    const int a = IndexOf(v0), b = IndexOf(v1);
    if (a < 0 || b < 0 || a == b || !Ready()) return 0;
    Refresh();
    // Both ends must lie on existing lines, since a path that stops in the middle of a region
    // could not divide it. SplitRegion asks the same of its first and last node.
    if (!m_OnLine[a] || !m_OnLine[b]) return 0;
    const std::vector<int> path = BestPath(a, b, &plane);
    if (path.empty()) return 0;
    nodes = NodesOf(path);
    for (const ReHESampleNode& n : nodes) points.push_back(n.m_Point);
    return 1;
}

int ReHEFeatureLineEdit::GetIntersectEdges(const ReHEVertex* v0, const ReHEVertex* v1, ReHENodeList& nodes)
{
    nodes.clear();
    const int a = IndexOf(v0), b = IndexOf(v1);
    if (a < 0 || b < 0 || a == b || !Ready()) return 0;
    Refresh();
    if (!m_OnLine[a] || !m_OnLine[b]) return 0;
    const std::vector<int> path = BestPath(a, b, nullptr);
    if (path.empty()) return 0;
    nodes = NodesOf(path);
    return 1;
}

// Relabels the regions beside the given paths by flood filling faces without crossing a path edge.
// The work is done on a copy of the labels, so a missing edge or, with requireSplit, a cut that
// separates nothing returns false and leaves the regions as they were.
bool ReHEFeatureLineEdit::CutRegions(const std::vector<std::vector<int>>& paths, bool requireSplit)
{
    const ReHEMesh& m = *m_pMesh;
    std::unordered_set<std::uint64_t> cut;
    std::vector<int> touched;
    for (const auto& p : paths)
        for (size_t i = 0; i + 1 < p.size(); ++i) {
            const int h = hepath::HalfEdgeBetween(m, p[i], p[i + 1]);
            if (h < 0) return false;
            // The key is looked up again from the faces on either side during the fill, so it has
            // to name the edge and not one of its half-edges.
            cut.insert(ReEdgeKey(p[i], p[i + 1]));
            touched.push_back(m_pRegions->GetRegionOfFace(m.GetHalfEdge(h).m_nFace));
            const int g = hepath::FaceAcross(m, h);
            if (g >= 0) touched.push_back(m_pRegions->GetRegionOfFace(g));
        }
    std::sort(touched.begin(), touched.end());
    // Sorted and without duplicates, as the binary search below needs. Regions not in this list
    // keep their labels untouched.
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    std::vector<int> label = m_pRegions->GetFaceRegions();
    int next = m_pRegions->GetNumOfRegions();
    std::vector<char> done(label.size(), 0);
    bool split = false;
    std::vector<int> queue;
    for (int f0 = 0; f0 < static_cast<int>(label.size()); ++f0) {
        const int r = label[f0];
        if (r < 0 || done[f0] || !std::binary_search(touched.begin(), touched.end(), r)) continue;
        // The first piece of a region (from its smallest face) keeps the label.
        const bool first = f0 == 0 || std::find(label.begin(), label.begin() + f0, r) == label.begin() + f0;
        // With five regions numbered 0 to 4 and region 2 cut in two, the piece with the smallest
        // face stays 2 and the other becomes 5. Faces already filled are marked done, so label[f0]
        // is still the old label when it is read here.
        const int to = first ? r : next++;
        split |= !first;
        queue.assign(1, f0);
        done[f0] = 1;
        for (size_t i = 0; i < queue.size(); ++i) {
            const int f = queue[i];
            label[f] = to;
            for (int k = 0; k < 3; ++k) {
                // The three half-edges of face f are numbered 3f to 3f + 2, so face 4 owns 12, 13
                // and 14.
                const int h = 3 * f + k;
                const int g = hepath::FaceAcross(m, h);
                // The comparison uses the manager's labels and not the copy, because the copy
                // already holds new numbers for filled faces.
                if (g < 0 || done[g] || m_pRegions->GetRegionOfFace(g) != r) continue;
                if (cut.count(ReEdgeKey(m.GetHalfEdge(h).m_nOrigin, hepath::Dest(m, h)))) continue;
                done[g] = 1;
                queue.push_back(g);
            }
        }
    }
    if (requireSplit && !split) return false;
    m_pRegions->SetFaceRegions(std::move(label));
    m_bDirty = true;
    return true;
}

// Cuts one region along a path that runs from line to line. Every condition is checked before
// CutRegions runs, so a refusal changes nothing. With flag set, undo receives the cleaned path,
// whose first two nodes are enough for MergeRegion to find the two regions again.
int ReHEFeatureLineEdit::SplitRegion(ReHENodeList nodes, ReHENodeList& undo, int flag)
{
    if (!Ready()) return 0;
    Refresh();
    std::vector<int> path;
    for (const ReHESampleNode& n : nodes) {
        if (n.m_nVertex < 0 || n.m_nVertex >= m_pMesh->GetNumOfVertices()) return 0;
        // Consecutive repeats are dropped, as a vertex has no edge to itself: 3, 3, 7 becomes 3,
        // 7.
        if (path.empty() || path.back() != n.m_nVertex) path.push_back(n.m_nVertex);
    }
    if (path.size() < 2 || !m_OnLine[path.front()] || !m_OnLine[path.back()]) return 0;
    // Inside one region: inner vertices off the lines, every edge between faces of that region.
    int region = -1;
    for (size_t i = 0; i + 1 < path.size(); ++i) {
        if (i > 0 && m_OnLine[path[i]]) return 0;
        const int h = hepath::HalfEdgeBetween(*m_pMesh, path[i], path[i + 1]);
        if (h < 0) return 0;
        const int g = hepath::FaceAcross(*m_pMesh, h);
        const int r = m_pRegions->GetRegionOfFace(m_pMesh->GetHalfEdge(h).m_nFace);
        if (g < 0 || m_pRegions->GetRegionOfFace(g) != r || (region >= 0 && r != region)) return 0;
        region = r;
    }
    std::vector<int> seen = path;
    std::sort(seen.begin(), seen.end());
    // A path that crosses itself, such as 4, 9, 7, 9, 12, is refused. Equal first and last
    // vertices are accepted, so a loop that starts and ends at one line vertex can cut out a
    // piece.
    if (std::adjacent_find(seen.begin(), seen.end()) != seen.end() && !(path.front() == path.back())) return 0;
    if (!CutRegions({path}, true)) return 0;
    m_bMoveUndo = false;
    if (flag) undo = NodesOf(path);
    return 1;
}

// Only the first two nodes of each line are read: the faces on both sides of that edge name the
// regions to join. Lines that no longer separate two regions are skipped, for instance when an
// earlier line in the list has already joined them. The result is 1 if at least one merge took
// place.
int ReHEFeatureLineEdit::MergeRegion(const std::vector<ReHENodeList>& lines, std::vector<ReHENodeList>& undo)
{
    const std::vector<ReHENodeList> in = lines;  // undo may be the caller's list of lines
    undo.clear();
    if (!Ready()) return 0;
    bool merged = false;
    for (const ReHENodeList& line : in) {
        if (line.size() < 2) continue;
        const int h = hepath::HalfEdgeBetween(*m_pMesh, line[0].m_nVertex, line[1].m_nVertex);
        if (h < 0 || hepath::FaceAcross(*m_pMesh, h) < 0) continue;
        const int a = m_pRegions->GetRegionOfFace(m_pMesh->GetHalfEdge(h).m_nFace);
        const int b = m_pRegions->GetRegionOfFace(hepath::FaceAcross(*m_pMesh, h));
        if (a == b || a < 0 || b < 0) continue;
        Refresh();
        // Two regions can share several lines, and all of them vanish with the merge. All are
        // stored, since cutting only some of them again might not separate the regions.
        for (const Line& l : m_Lines)
            if ((l.left == a && l.right == b) || (l.left == b && l.right == a)) {
                std::vector<int> v = l.vertices;
                // The cut walks successive pairs only, so a loop needs its first vertex repeated
                // at the end: 5, 8, 9 is stored as 5, 8, 9, 5 to include the edge from 9 to 5.
                if (l.closed) v.push_back(v.front());
                undo.push_back(NodesOf(v));
            }
        std::vector<int> label = m_pRegions->GetFaceRegions();
        for (int& x : label)
            if (x == b) x = a;
        m_pRegions->SetFaceRegions(std::move(label));
        m_bDirty = true;
        merged = true;
    }
    if (merged) m_bMoveUndo = false;
    return merged ? 1 : 0;
}

int ReHEFeatureLineEdit::MergeRegion(const ReHENodeList& line)
{
    std::vector<ReHENodeList> undo;
    return MergeRegion(std::vector<ReHENodeList>{line}, undo);
}

int ReHEFeatureLineEdit::SplitRegionForUndo(const std::vector<ReHENodeList>& in, std::vector<ReHENodeList>& out,
                                            int flag)
{
    // The copy lets the caller pass the same list for in and out.
    const std::vector<ReHENodeList> lines = in;
    if (!Ready() || lines.empty()) return 0;
    std::vector<std::vector<int>> paths;
    for (const ReHENodeList& l : lines) {
        paths.emplace_back();
        for (const ReHESampleNode& n : l) {
            if (n.m_nVertex < 0 || n.m_nVertex >= m_pMesh->GetNumOfVertices()) return 0;
            paths.back().push_back(n.m_nVertex);
        }
    }
    // All paths go into one cut. A ring-shaped region bordered by two lines, for example, comes
    // apart only when both are closed off together.
    if (!CutRegions(paths, true)) return 0;
    m_bMoveUndo = false;
    if (flag) out = lines;
    return 1;
}

// Gives line l a new shortest course, through target if one is given, and hands the faces between
// the old and new course to the other region. rings limits the search to that many vertex rings
// round the old course, 0 meaning no limit; pin chooses the fixed vertices of a loop when there is
// no target. The caller must have called Refresh and must set m_bMoveUndo itself. A return of 0
// leaves the labels unchanged.
int ReHEFeatureLineEdit::Reroute(int l, int target, int rings, int pin)
{
    const ReHEMesh& m = *m_pMesh;
    const Line line = m_Lines[l];
    const int A = line.left, B = line.right;
    const auto inU = [&](int f) {
        const int r = m_pRegions->GetRegionOfFace(f);
        return r == A || r == B;
    };
    const auto free = [&](int w) {
        // The line may reuse its own movable vertices but not those of other lines, and no face
        // around a vertex may belong to a third region. This keeps the neighbouring borders where
        // they are.
        if (m_OnLine[w] && m_LineOf[w] != l) return false;
        bool all = true;
        hepath::ForOutgoing(m, w, [&](int h) { all = all && inU(m.GetHalfEdge(h).m_nFace); });
        return all;
    };
    // A corridor round the old course when relaxing.
    std::vector<char> corridor;
    if (rings > 0) {
        corridor.assign(static_cast<size_t>(m.GetNumOfVertices()), 0);
        std::vector<int> front = line.vertices;
        for (int v : front) corridor[v] = 1;
        for (int k = 0; k < rings; ++k) {
            std::vector<int> next;
            for (int v : front)
                hepath::ForNeighbours(m, v, [&](int w) {
                    if (!corridor[w]) {
                        corridor[w] = 1;
                        next.push_back(w);
                    }
                });
            front = std::move(next);
        }
    }
    const auto allowed = [&](int w) { return free(w) && (corridor.empty() || corridor[w]); };
    int a = line.vertices.front(), b = line.vertices.back();
    if (line.closed) {
        // A loop runs from its vertex opposite the target (or its first) round through the target.
        const int n = static_cast<int>(line.vertices.size());
        int at = ((pin % n) + n) % n;
        if (target >= 0) {
            const auto it = std::find(line.vertices.begin(), line.vertices.end(), target);
            at = it == line.vertices.end() ? 0 : static_cast<int>(it - line.vertices.begin());
        }
        // With 12 vertices and at = 3 the loop starts and ends at index 9, and index 3 becomes the
        // target when none is given. A search from a vertex to itself would have no extent, so the
        // loop is built from two legs.
        a = b = line.vertices[(at + n / 2) % n];
        if (target < 0) target = line.vertices[at];
    }
    hepath::Search search(m.GetNumOfVertices());
    const auto len = [&](int x, int y) { return hepath::Dist(m, x, y); };
    std::vector<int> course;
    if (target < 0) {
        course = search.Path(m, a, b, allowed, len);
    } else {
        if (!allowed(target) && target != a && target != b) return 0;
        const std::vector<int> first = search.Path(m, a, target, allowed, len);
        if (first.empty()) return 0;
        // The second leg may not reuse vertices of the first, otherwise it could run back over the
        // same edges and enclose no faces. The target and b are released because the second leg
        // starts and ends there; on a loop b is also the start of the first leg.
        std::unordered_set<int> used(first.begin(), first.end());
        used.erase(target);
        used.erase(b);
        const std::vector<int> second =
            search.Path(m, target, b, [&](int w) { return allowed(w) && !used.count(w); }, len);
        if (second.empty()) return 0;
        course = first;
        // The target ends the first leg and begins the second, so it is skipped once: 5, 8, 9 and
        // 9, 4, 7 join to 5, 8, 9, 4, 7.
        course.insert(course.end(), second.begin() + 1, second.end());
    }
    // A loop course repeats its start at the end, so four entries are the smallest loop, a
    // triangle.
    if (course.size() < (line.closed ? 4u : 2u)) return 0;
    // The two regions exchange the faces between the old and the new course.
    std::vector<int> before = m_pRegions->GetFaceRegions();
    std::vector<int> label = before;
    std::vector<int> pieceOf(label.size(), -1);
    std::unordered_set<std::uint64_t> cut;
    for (size_t i = 0; i + 1 < course.size(); ++i) cut.insert(ReEdgeKey(course[i], course[i + 1]));
    std::vector<std::array<int, 2>> overlap;  // per piece: faces from A, from B
    std::vector<int> queue;
    for (int f0 = 0; f0 < static_cast<int>(label.size()); ++f0) {
        // Both regions are filled as one area divided only by the new course; the old line is no
        // barrier. The labels in the manager are still unchanged at this point, which inU depends
        // on.
        if (!inU(f0) || pieceOf[f0] >= 0) continue;
        const int p = static_cast<int>(overlap.size());
        overlap.push_back({0, 0});
        pieceOf[f0] = p;
        queue.assign(1, f0);
        for (size_t i = 0; i < queue.size(); ++i) {
            const int f = queue[i];
            ++overlap[p][before[f] == A ? 0 : 1];
            for (int k = 0; k < 3; ++k) {
                const int h = 3 * f + k;
                const int g = hepath::FaceAcross(m, h);
                if (g < 0 || pieceOf[g] >= 0 || !inU(g)) continue;
                if (cut.count(ReEdgeKey(m.GetHalfEdge(h).m_nOrigin, hepath::Dest(m, h)))) continue;
                pieceOf[g] = p;
                queue.push_back(g);
            }
        }
    }
    // One piece means the course does not separate the area, and more than two could not be shared
    // between two labels.
    if (overlap.size() != 2) return 0;
    // Each piece goes to the region it mostly came from. With 30 faces of A and 5 of B in the
    // first piece and 2 and 40 in the second, 25 >= -38 holds and the first piece becomes A.
    const bool firstIsA = overlap[0][0] - overlap[0][1] >= overlap[1][0] - overlap[1][1];
    for (size_t f = 0; f < label.size(); ++f)
        if (pieceOf[f] >= 0) label[f] = (pieceOf[f] == 0) == firstIsA ? A : B;
    m_pRegions->SetFaceRegions(std::move(label));
    m_bDirty = true;
    m_MoveUndo = std::move(before);
    return 1;
}

// The vertex v only selects the line, so it must be one that the line can be moved by; ends and
// junctions give 0. The new course has to pass through target.
int ReHEFeatureLineEdit::MoveFeatureLineByVertex(const ReHEVertex* v, const ReHEVertex* target)
{
    const int i = IndexOf(v), t = IndexOf(target);
    if (i < 0 || t < 0 || !Ready()) return 0;
    Refresh();
    const int l = m_LineOf[i];
    if (l < 0) return 0;
    if (!Reroute(l, t, 0, 0)) return 0;
    m_bMoveUndo = true;
    return 1;
}

int ReHEFeatureLineEdit::UndoMoveFeatureLine()
{
    if (!m_bMoveUndo || !Ready()) return 0;
    // The snapshot replaces the labels of all faces, not just those that moved. Splits, merges and
    // relaxing therefore clear m_bMoveUndo, or this would also throw away their results.
    m_pRegions->SetFaceRegions(m_MoveUndo);
    m_bDirty = true;
    m_bMoveUndo = false;
    return 1;
}

// Shortens each given line within three rings of its old course and updates the caller's copy.
// Lines are handled one after another, so each sees the labels left by those before it. A result
// of 0 means at least one line failed; the others keep their new course, and nodes lists only the
// lines that succeeded.
int ReHEFeatureLineEdit::RelaxFeatureLine(std::vector<ReHEFeatureLine>& lines, std::vector<ReHENodeList>& nodes)
{
    nodes.clear();
    if (!Ready()) return 0;
    bool all = true;
    for (ReHEFeatureLine& f : lines) {
        Refresh();
        // The current line that runs through the copy's inner vertices.
        int l = -1;
        for (const ReHESampleNode& n : f.m_Nodes)
            if (n.m_nVertex >= 0 && n.m_nVertex < m_pMesh->GetNumOfVertices() && m_LineOf[n.m_nVertex] >= 0) {
                // Only an inner vertex identifies a line, since an end may belong to several.
                l = m_LineOf[n.m_nVertex];
                break;
            }
        if (l < 0 || !Reroute(l, -1, 3, 0)) {
            all = false;
            continue;
        }
        if (m_Lines[l].closed) {
            // A loop keeps two of its vertices; a second pass with two
            // others frees what the first kept.
            const Line first = m_Lines[l];
            Refresh();
            for (int k = 0; k < static_cast<int>(m_Lines.size()); ++k)
                if (m_Lines[k].closed && m_Lines[k].left + m_Lines[k].right == first.left + first.right &&
                    std::min(m_Lines[k].left, m_Lines[k].right) == std::min(first.left, first.right)) {
                    const int n = static_cast<int>(m_Lines[k].vertices.size());
                    // For 12 vertices the first pass holds indices 0 and 6, and this one holds 3
                    // and 9 of the rebuilt loop. If it fails, the result of the first pass stands.
                    Reroute(k, -1, 3, n / 4);
                    Refresh();
                    for (int j = 0; j < static_cast<int>(m_Lines.size()); ++j)
                        if (m_Lines[j].left + m_Lines[j].right == first.left + first.right && m_Lines[j].closed &&
                            std::min(m_Lines[j].left, m_Lines[j].right) == std::min(first.left, first.right))
                            l = j;
                    break;
                }
        }
        // Reroute has overwritten m_MoveUndo, so an earlier move can no longer be undone.
        m_bMoveUndo = false;
        // The relaxed course: the line between the same two regions through the same ends.
        const Line old = m_Lines[l];
        Refresh();
        const Line* now = nullptr;
        // The line's index may have changed with the rebuild, so it is found again by its regions
        // and, when open, by its ends, either of which may come first.
        for (const Line& x : m_Lines)
            if (((x.left == old.left && x.right == old.right) || (x.left == old.right && x.right == old.left)) &&
                (old.closed ? x.closed : (std::min(x.vertices.front(), x.vertices.back()) ==
                                              std::min(old.vertices.front(), old.vertices.back()) &&
                                          std::max(x.vertices.front(), x.vertices.back()) ==
                                              std::max(old.vertices.front(), old.vertices.back()))))
                now = &x;
        if (now == nullptr) {
            all = false;
            continue;
        }
        f.m_Nodes = NodesOf(now->vertices);
        f.m_bClosed = now->closed;
        if (f.m_pScanLine != nullptr) {
            std::vector<RePoint<double>> pts;
            for (const ReHESampleNode& n : f.m_Nodes) pts.push_back(n.m_Point);
            f.m_pScanLine->SetPoints(pts);
        }
        nodes.push_back(f.m_Nodes);
    }
    return all ? 1 : 0;
}

// --- Screen strokes -----------------------------------------------------------------

int ReHEProject::GetIntersectEdgesForMove(ReHEMesh* mesh, const ReHEVertex* v0, const ReHEVertex*& v1,
                                          const std::vector<std::array<double, 2>>& stroke, const double xform[16],
                                          std::vector<RePoint<double>>& points, ReHENodeList& nodes)
{
    // Finds an edge path from v0 that follows the stroke on screen. A null v1 asks for the vertex
    // nearest the stroke's last point, and v1 is set to the end vertex on success. An empty stroke
    // or a failed search returns 0 with both lists empty.
    points.clear();
    nodes.clear();
    if (mesh == nullptr || xform == nullptr || stroke.empty()) return 0;
    const int a = mesh->GetVertexIndex(v0);
    int b = v1 == nullptr ? -1 : mesh->GetVertexIndex(v1);
    if (a < 0 || (v1 != nullptr && b < 0)) return 0;
    const int nV = mesh->GetNumOfVertices();
    const auto screen = [&](int v) {
        const double* p = mesh->GetVertex(v).m_Point;
        const double* M = xform;
        // The matrix is read row by row, and its third row is skipped because depth is not needed.
        // A w close to zero is replaced by 1 to avoid the division by zero.
        double w = M[12] * p[0] + M[13] * p[1] + M[14] * p[2] + M[15];
        if (std::abs(w) < 1e-12) w = 1.0;
        return std::array<double, 2>{(M[0] * p[0] + M[1] * p[1] + M[2] * p[2] + M[3]) / w,
                                     (M[4] * p[0] + M[5] * p[1] + M[6] * p[2] + M[7]) / w};
    };
    const auto toStroke = [&](const std::array<double, 2>& q) {
        double best = std::numeric_limits<double>::max();
        for (size_t i = 0; i < stroke.size(); ++i) {
            const auto& s0 = stroke[i];
            // The last point is paired with itself, which gives L = 0 and t = 0, so a stroke of a
            // single point works too.
            const auto& s1 = stroke[std::min(i + 1, stroke.size() - 1)];
            const double dx = s1[0] - s0[0], dy = s1[1] - s0[1], L = dx * dx + dy * dy;
            const double t = L > 0 ? std::clamp(((q[0] - s0[0]) * dx + (q[1] - s0[1]) * dy) / L, 0.0, 1.0) : 0.0;
            const double ex = s0[0] + t * dx - q[0], ey = s0[1] + t * dy - q[1];
            best = std::min(best, ex * ex + ey * ey);
        }
        return std::sqrt(best);
    };
    constexpr double kBand = 24.0;  // pixels
    // Screen distances are worked out on first use and kept; -1 marks a vertex not yet measured,
    // as a real distance cannot be negative.
    std::vector<double> off(static_cast<size_t>(nV), -1.0);
    const auto offOf = [&](int v) {
        if (off[v] < 0) off[v] = toStroke(screen(v));
        return off[v];
    };
    if (b < 0) {
        double best = std::numeric_limits<double>::max();
        for (int v = 0; v < nV; ++v) {
            if (mesh->GetVertex(v).m_nHalfEdge < 0) continue;
            const auto q = screen(v);
            const double d = std::hypot(q[0] - stroke.back()[0], q[1] - stroke.back()[1]);
            if (d < best) best = d, b = v;
        }
        if (b < 0) return 0;
    }
    hepath::Search search(nV);
    const std::vector<int> path = search.Path(
        *mesh, a, b, [&](int w) { return offOf(w) <= kBand; },
        [&](int x, int y) {
            // The mean distance of both ends, in units of 4 pixels, is squared into a factor on
            // the edge length. Ends 8 pixels off give s = 2 and make the edge five times as
            // costly, while an edge on the stroke costs just its length.
            const double s = 0.5 * (offOf(x) + offOf(y)) / 4.0;
            return hepath::Dist(*mesh, x, y) * (1.0 + s * s);
        });
    if (path.empty()) return 0;
    for (int v : path) {
        nodes.push_back({v, mesh->GetVertex(v).GetPoint()});
        points.push_back(nodes.back().m_Point);
    }
    v1 = &mesh->GetVertex(b);
    return 1;
}
