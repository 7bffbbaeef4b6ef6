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

// Dijkstra over the vertices with reusable scratch (only what a search
// touches is reset).
class Search {
public:
    explicit Search(int nV) : m_dist(static_cast<size_t>(nV)), m_parent(static_cast<size_t>(nV)), m_stamp(static_cast<size_t>(nV), 0) {}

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
        for (int v = dst; v >= 0; v = m_parent[v]) path.push_back(v);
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
            if (d > m_dist[v]) continue;
            if (stop(v)) return v;
            ForNeighbours(m, v, [&](int w) {
                if (!stop(w) && !allowed(w)) return;
                const double nd = d + cost(v, w);
                if (!Reached(w) || nd < m_dist[w]) {
                    Set(w, nd, v);
                    q.push({nd, w});
                }
            });
        }
        return -1;
    }

    bool Reached(int v) const { return m_stamp[v] == m_run; }
    double Distance(int v) const { return Reached(v) ? m_dist[v] : -1.0; }
    int Parent(int v) const { return Reached(v) ? m_parent[v] : -1; }

private:
    void Set(int v, double d, int p)
    {
        m_stamp[v] = m_run;
        m_dist[v] = d;
        m_parent[v] = p;
    }
    std::vector<double> m_dist;
    std::vector<int> m_parent;
    std::vector<unsigned> m_stamp;
    unsigned m_run = 0;
    std::function<bool()> m_alive;
    bool m_stopped = false;
};

}  // namespace hepath
