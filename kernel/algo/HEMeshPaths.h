// Walks and shortest paths on a half-edge mesh (shared by the automatic
// surfacing and the feature-line editing).
#pragma once

#include <cmath>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "kernel/ReHEMesh.h"

namespace hepath {

inline double Dist(const ReHEMesh& m, int a, int b)
{
    const double* p = m.m_Vertices[a].m_Point;
    const double* q = m.m_Vertices[b].m_Point;
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

inline int Dest(const ReHEMesh& m, int h)
{
    return m.m_HalfEdges[m.m_HalfEdges[h].m_nNext].m_nOrigin;
}

// Face across half-edge h, -1 on the open boundary.
inline int FaceAcross(const ReHEMesh& m, int h)
{
    const int t = m.m_HalfEdges[h].m_nTwin;
    return t < 0 ? -1 : m.m_HalfEdges[t].m_nFace;
}

// fn(h) for every half-edge leaving v (one fan: the mesh is manifold).
template <class Fn>
void ForOutgoing(const ReHEMesh& m, int v, Fn&& fn)
{
    const int start = m.m_Vertices[v].m_nHalfEdge;
    int h = start;
    for (int guard = 0; h >= 0 && guard < 1 << 20; ++guard) {
        fn(h);
        h = m.m_HalfEdges[m.m_HalfEdges[h].m_nPrev].m_nTwin;
        if (h == start) break;
    }
}

// fn(w) for every vertex joined to v by an edge.
template <class Fn>
void ForNeighbours(const ReHEMesh& m, int v, Fn&& fn)
{
    int last = -1;
    ForOutgoing(m, v, [&](int h) {
        fn(Dest(m, h));
        last = h;
    });
    if (last >= 0 && m.m_HalfEdges[m.m_HalfEdges[last].m_nPrev].m_nTwin < 0)
        fn(m.m_HalfEdges[m.m_HalfEdges[last].m_nPrev].m_nOrigin);
}

// The half-edge from a to b, -1 when they share no edge.
inline int HalfEdgeBetween(const ReHEMesh& m, int a, int b)
{
    int found = -1;
    ForOutgoing(m, a, [&](int h) {
        if (Dest(m, h) == b) found = h;
    });
    if (found >= 0) return found;
    ForOutgoing(m, b, [&](int h) {
        if (Dest(m, h) == a) found = h;
    });
    return found;
}

inline bool IsBoundaryVertex(const ReHEMesh& m, int v)
{
    const int h = m.m_Vertices[v].m_nHalfEdge;
    return h >= 0 && m.m_HalfEdges[h].m_nTwin < 0;
}

// A search's table places: each vertex at its own number.
struct VertexSlots {
    int operator()(int v) const { return v; }
};

// Dijkstra over the vertices with reusable scratch (only what a search
// touches is reset).  `Slots` gives each vertex its place in the tables: its
// own number for a search over the whole mesh, or a numbering of the part a
// search stays in, so that its tables are the size of that part.
template <class Slots>
class BasicSearch {
public:
    explicit BasicSearch(Slots slots = Slots(), int places = 0) : m_slots(std::move(slots)) { Reserve(places); }

    Slots& GetSlots() { return m_slots; }

    // Tables for at least `places` places (more are added as slots ask).
    void Reserve(int places)
    {
        if (places <= static_cast<int>(m_stamp.size())) return;
        m_dist.resize(static_cast<size_t>(places));
        m_parent.resize(static_cast<size_t>(places));
        m_stamp.resize(static_cast<size_t>(places), 0);
    }

    // Shortest path from src to dst (both included) through vertices that
    // `allowed` accepts (dst is always accepted), edge costs from cost(a, b).
    // Empty when there is none.
    template <class Allowed, class Cost>
    std::vector<int> Path(const ReHEMesh& m, int src, int dst, Allowed&& allowed, Cost&& cost)
    {
        std::vector<int> path;
        if (src < 0 || dst < 0) return path;
        Run(m, {src}, [&](int v) { return v == dst; }, allowed, cost);
        if (!Reached(dst)) return path;
        for (int v = dst; v >= 0; v = m_parent[Slot(v)]) path.push_back(v);
        return {path.rbegin(), path.rend()};
    }

    // Asked every few thousand steps; a false answer ends the search (as if
    // nothing more were reachable) and marks it stopped.
    void SetAlive(std::function<bool()> alive) { m_alive = std::move(alive); }
    bool Stopped() const { return m_stopped; }

    // Multi-source search; stops at the first vertex `stop` accepts.
    template <class Stop, class Allowed, class Cost>
    int Run(const ReHEMesh& m, const std::vector<int>& sources, Stop&& stop, Allowed&& allowed, Cost&& cost)
    {
        ++m_run;
        using Item = std::pair<double, int>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        for (int s : sources) {
            Set(s, 0.0, -1);
            q.push({0.0, s});
        }
        for (unsigned step = 0; !q.empty(); ++step) {
            // Plain copies, not a structured binding: the lambda below uses
            // them, which clang's C++20 support before version 16 refuses.
            const double d = q.top().first;
            const int v = q.top().second;
            q.pop();
            if ((step & 0x1FFF) == 0x1FFF && m_alive && !m_alive()) {
                m_stopped = true;
                return -1;
            }
            if (d > m_dist[Slot(v)]) continue;
            if (stop(v)) return v;
            ForNeighbours(m, v, [&](int w) {
                if (!stop(w) && !allowed(w)) return;
                const double nd = d + cost(v, w);
                if (!Reached(w) || nd < m_dist[Slot(w)]) {
                    Set(w, nd, v);
                    q.push({nd, w});
                }
            });
        }
        return -1;
    }

    bool Reached(int v) { return m_stamp[Slot(v)] == m_run; }
    double Distance(int v) { return Reached(v) ? m_dist[Slot(v)] : -1.0; }
    int Parent(int v) { return Reached(v) ? m_parent[Slot(v)] : -1; }

private:
    int Slot(int v)
    {
        const int k = m_slots(v);
        Reserve(k + 1);
        return k;
    }
    void Set(int v, double d, int p)
    {
        const int k = Slot(v);
        m_stamp[k] = m_run;
        m_dist[k] = d;
        m_parent[k] = p;
    }
    Slots m_slots;
    std::vector<double> m_dist;
    std::vector<int> m_parent;
    std::vector<unsigned> m_stamp;
    unsigned m_run = 0;
    std::function<bool()> m_alive;
    bool m_stopped = false;
};

// A search over the whole mesh of nV vertices.
class Search : public BasicSearch<VertexSlots> {
public:
    explicit Search(int nV) : BasicSearch(VertexSlots(), nV) {}
};

}  // namespace hepath
