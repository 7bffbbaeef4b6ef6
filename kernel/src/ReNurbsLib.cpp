/*
 * Offers surface evaluation, projection and small vector helpers as plain functions over N_Surface
 * records, and fills such a record from a ReBSurface. The arrays of a record come from an
 * N_Workspace, so N_inurbs has to run before U_getsur, and the knots and net must be filled before
 * anything is evaluated. The evaluators check the record with Usable and read it in place through
 * RecordNet, while closure tests and projection go through a projector built from copied data.
 * Most functions that return short give 0 for success, but U_issurc answers 1 for yes, and
 * DataToLibStruct returns 1 on success.
 */
#include "kernel/ReNurbsLib.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kernel/ReNurbsBasis.h"
#include "kernel/ReSurface.h"
#include "kernel/algo/SurfaceClosestPoint.h"

// Owns every array handed out. Growing the vector moves only the owning pointers, so addresses
// given out earlier stay valid until the blocks are cleared.
struct N_WorkspaceImpl {
    std::vector<std::unique_ptr<double[]>> blocks;

    // Zeroed storage for `bytes` bytes, aligned for doubles and pointers.
    void* Take(std::size_t bytes)
    {
        // Rounds up to whole doubles: with 8-byte doubles, 12 bytes take 2 of them.
        const std::size_t n = (bytes + sizeof(double) - 1) / sizeof(double);
        blocks.push_back(std::make_unique<double[]>(n));
        return blocks.back().get();
    }
};

namespace {

struct RecordNet {
    N_HPoint* const* net = nullptr;
    ReNurbs::HPoint operator()(int i, int j) const
    {
        const N_HPoint& c = net[i][j];
        // This marker in w means the point has no weight, so its coordinates are taken as they are
        // with weight 1. Otherwise x, y and z are expected to be multiplied by w already.
        if (c.w == N_POLYNOMIAL)
            return ReNurbs::HPoint{c.x, c.y, c.z, 1.0};
        return ReNurbs::HPoint{c.x, c.y, c.z, c.w};
    }
};

bool Usable(const N_Surface* s)
{
    // The record stores last indices, not counts, hence the + 1 when the knots are checked.
    return s != nullptr && s->net != nullptr && s->nu >= 0 && s->nv >= 0 &&
           ReNurbs::IsValidKnotVector(s->uknots.values, s->uknots.count, s->pu, s->nu + 1) &&
           ReNurbs::IsValidKnotVector(s->vknots.values, s->vknots.count, s->pv, s->nv + 1);
}

ReNurbs::SurfaceView<RecordNet> View(const N_Surface* s)
{
    return ReNurbs::MakeSurfaceView(s->pu, s->pv, s->nu + 1, s->nv + 1, s->uknots.values, s->vknots.values,
                                    RecordNet{s->net});
}

point ToPoint(const ReVector<double>& v)
{
    return point{v[0], v[1], v[2]};
}

// The projector of the record's data with these settings (ReRecentSurfaceProjector).
std::shared_ptr<const ReSurfaceProjector> ProjectorOf(const N_Surface* s, const ReSurfaceProjectParams& params)
{
    // Kept per thread so that repeated calls reuse the memory without locking. The net is laid out
    // with v running fastest.
    thread_local std::vector<ReNurbs::HPoint> net;
    thread_local std::vector<double> knotsU, knotsV;
    net.clear();
    const RecordNet rn{s->net};
    for (int i = 0; i <= s->nu; ++i)
        for (int j = 0; j <= s->nv; ++j)
            net.push_back(rn(i, j));
    knotsU.assign(s->uknots.values, s->uknots.values + s->uknots.count);
    knotsV.assign(s->vknots.values, s->vknots.values + s->vknots.count);
    return ReRecentSurfaceProjector(s->pu, s->pv, s->nu + 1, s->nv + 1, knotsU, knotsV, net, params);
}

}  // namespace

short N_inurbs(N_Workspace* ws)
{
    // The first call creates the storage and a later one empties it, which leaves records and
    // arrays taken earlier dangling. The impl pointer must be null or valid on entry, because it
    // is read before it is set.
    if (ws == nullptr)
        return 1;
    if (ws->impl != nullptr)
        ws->impl->blocks.clear();
    else
        ws->impl = new N_WorkspaceImpl;
    return 0;
}

short N_enurbs(N_Workspace* ws)
{
    if (ws == nullptr)
        return 1;
    delete ws->impl;
    // Set to null so that a second call is harmless and later allocations are refused.
    ws->impl = nullptr;
    return 0;
}

short U_getsur(N_Surface* s, int nu, int nv, int pu, int pv, int nku, int nkv, N_Workspace* ws)
{
    // Sizes are last indices throughout: a bicubic net of 4 by 4 points has nu = 3, pu = 3 and nku
    // = 7, which means 8 knots.
    if (s == nullptr || ws == nullptr || ws->impl == nullptr || nu < 0 || nv < 0 || pu < 1 || pv < 1 ||
        nku != nu + pu + 1 || nkv != nv + pv + 1 || nu > 1000000 || nv > 1000000)
        return 1;
    const std::size_t rows = static_cast<std::size_t>(nu) + 1, cols = static_cast<std::size_t>(nv) + 1;
    // A table of row pointers into one contiguous block, so net[i][j] works and the whole net is
    // released with the workspace.
    auto** net = static_cast<N_HPoint**>(ws->impl->Take(rows * sizeof(N_HPoint*)));
    auto* cells = static_cast<N_HPoint*>(ws->impl->Take(rows * cols * sizeof(N_HPoint)));
    for (std::size_t i = 0; i < rows; ++i)
        net[i] = cells + i * cols;
    s->nu = nu;
    s->nv = nv;
    s->pu = pu;
    s->pv = pv;
    s->net = net;
    // The knots start as zeros, so Usable rejects the record until the caller has filled them in.
    s->uknots.count = nku + 1;
    s->uknots.values = static_cast<double*>(ws->impl->Take(static_cast<std::size_t>(nku + 1) * sizeof(double)));
    s->vknots.count = nkv + 1;
    s->vknots.values = static_cast<double*>(ws->impl->Take(static_cast<std::size_t>(nkv + 1) * sizeof(double)));
    return 0;
}

short U_surknt(const N_Surface* s, int* nU, int* nV, double** U, double** V)
{
    // Gives the last knot index, the form U_getsur takes, and pointers to the record's own arrays,
    // not copies. Outputs that are not wanted may be null.
    if (s == nullptr || s->uknots.count < 1 || s->vknots.count < 1)
        return 1;
    if (nU)
        *nU = s->uknots.count - 1;
    if (nV)
        *nV = s->vknots.count - 1;
    if (U)
        *U = s->uknots.values;
    if (V)
        *V = s->vknots.values;
    return 0;
}

short U_issurc(const N_Surface* s, int dir)
{
    // An unusable record or direction also gives 0, so that answer alone does not prove the
    // surface open. Direction 1 is u and 2 is v.
    if (!Usable(s) || (dir != 1 && dir != 2))
        return 0;
    const std::shared_ptr<const ReSurfaceProjector> p = ProjectorOf(s, {});
    return static_cast<short>(dir == 1 ? p->IsClosedU() : p->IsClosedV());
}

point** S_getp2d(int n, int m, N_Workspace* ws)
{
    if (ws == nullptr || ws->impl == nullptr || n < 0 || m < 0)
        return nullptr;
    const std::size_t rows = static_cast<std::size_t>(n) + 1, cols = static_cast<std::size_t>(m) + 1;
    auto** a = static_cast<point**>(ws->impl->Take(rows * sizeof(point*)));
    auto* cells = static_cast<point*>(ws->impl->Take(rows * cols * sizeof(point)));
    for (std::size_t i = 0; i < rows; ++i)
        a[i] = cells + i * cols;
    return a;
}

short N_surder(const N_Surface* s, double u, double v, short, short, short, int ku, int kv, point** SKL)
{
    if (!Usable(s) || SKL == nullptr || ku < 0 || kv < 0 || ku > 4 || kv > 4)
        return 1;
    // Room for orders 0 to 4 both ways, 5 times 5. Results are packed with kv + 1 per row: for kv
    // = 2, the entry k = 1, l = 2 is d[5]. SKL needs at least the size S_getp2d(ku, kv, ws) gives.
    ReVector<double> d[25];
    if (!ReNurbs::SurfaceDerivatives(View(s), u, v, ku, kv, d))
        return 1;
    for (int k = 0; k <= ku; ++k)
        for (int l = 0; l <= kv; ++l)
            SKL[k][l] = ToPoint(d[k * (kv + 1) + l]);
    return 0;
}

short N_surevn(const N_Surface* s, double u, double v, short, short, point* out)
{
    ReVector<double> p;
    if (!Usable(s) || out == nullptr || !ReNurbs::SurfacePoint(View(s), u, v, p))
        return 1;
    *out = ToPoint(p);
    return 0;
}

short N_surnor(const N_Surface* s, double u, double v, short, short, point* w1, point* w2, point* w3, point* n)
{
    ReVector<double> d[4];  // S, Sv, Su, Suv
    if (!Usable(s) || n == nullptr || !ReNurbs::SurfaceDerivatives(View(s), u, v, 1, 1, d))
        return 1;
    if (w1)
        *w1 = ToPoint(d[0]);
    if (w2)
        *w2 = ToPoint(d[2]);
    if (w3)
        *w3 = ToPoint(d[1]);
    // The u derivative comes first; swapping the two would flip the normal.
    const ReVector<double> c = d[2].Cross(d[1]);
    const double len = c.Length();
    // Where the derivatives vanish or are parallel there is no normal. The result is then a zero
    // vector with return 1, though w1 to w3 have been set. The negated test also catches NaN.
    if (!(len > 0.0) || !std::isfinite(len)) {
        *n = point{0, 0, 0};
        return 1;
    }
    *n = ToPoint(c / len);
    return 0;
}

short N_gprsin(const N_Surface* s, double x, double y, double z, double u0, double v0, double tolU, double tolV,
               double* u, double* v, point* pt)
{
    if (!Usable(s))
        return 1;
    ReSurfaceProjectParams params;
    params.bSeedWithWarmStart = false;
    // Negative tolerances are raised to zero.
    params.dParamToleranceU = std::max(tolU, 0.0);
    params.dParamToleranceV = std::max(tolV, 0.0);
    const ReSurfaceFoot f = ProjectorOf(s, params)->Project(RePoint<double>(x, y, z), u0, v0);
    // The outputs are written only after a successful projection, so on failure the caller's
    // values are unchanged.
    if (!f.Ok())
        return 1;
    if (u)
        *u = f.u;
    if (v)
        *v = f.v;
    if (pt)
        *pt = point{f.point[0], f.point[1], f.point[2]};
    return 0;
}

void G_vecdif(point a, point b, point* out)
{
    *out = point{a.x - b.x, a.y - b.y, a.z - b.z};
}

void G_vecdot(point a, point b, double* out)
{
    *out = a.x * b.x + a.y * b.y + a.z * b.z;
}

void G_vecmag(point a, double* out)
{
    *out = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

void A_initpo(point p, point* dst)
{
    *dst = p;
}

void G_disqpp(point a, point b, double* out)
{
    const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    *out = dx * dx + dy * dy + dz * dz;
}

void A_compoi(double a, point p, double b, point q, point* out)
{
    *out = point{a * p.x + b * q.x, a * p.y + b * q.y, a * p.z + b * q.z};
}

void A_magpoi(point p, double* out)
{
    G_vecmag(p, out);
}

// Returns 1 when num / den would not be finite, without doing the division. For num = 1e300 and
// den = 1e-10 the limit is about 1.8e298, so it is refused. A denominator of size 1 or more cannot
// enlarge num, so it needs no such test.
short M_chkfop(double num, double den, int)
{
    if (!std::isfinite(num) || !std::isfinite(den) || den == 0.0)
        return 1;
    // |num / den| > DBL_MAX exactly when |num| > DBL_MAX * |den| (for |den| < 1).
    if (std::abs(den) < 1.0 && std::abs(num) > DBL_MAX * std::abs(den))
        return 1;
    return 0;
}

int ReBSurface::DataToLibStruct(N_Surface& record, N_Workspace& ws) const
{
    // Refuses inconsistent data before anything is taken from the workspace, since the copies
    // below rely on these sizes.
    if (!ReNurbs::IsValidKnotVector(m_KnotsU.data(), GetNumOfKnots_U(), m_nDegreeU, m_nNumU) ||
        !ReNurbs::IsValidKnotVector(m_KnotsV.data(), GetNumOfKnots_V(), m_nDegreeV, m_nNumV) ||
        m_CtrlPnts.size() != static_cast<std::size_t>(m_nNumU) * static_cast<std::size_t>(m_nNumV))
        return 0;
    if (U_getsur(&record, m_nNumU - 1, m_nNumV - 1, m_nDegreeU, m_nDegreeV, GetNumOfKnots_U() - 1,
                 GetNumOfKnots_V() - 1, &ws) != 0)
        return 0;
    std::copy(m_KnotsU.begin(), m_KnotsU.end(), record.uknots.values);
    std::copy(m_KnotsV.begin(), m_KnotsV.end(), record.vknots.values);
    for (int i = 0; i < m_nNumU; ++i)
        for (int j = 0; j < m_nNumV; ++j) {
            // Control points are stored unweighted, while the record wants them multiplied by the
            // weight: (2, 0, 0) with weight 0.5 becomes (1, 0, 0, 0.5).
            const ReCPoint& c = GetCtrlPntAt(i, j);
            record.net[i][j] = N_HPoint{c.m_x * c.m_w, c.m_y * c.m_w, c.m_z * c.m_w, c.m_w};
        }
    return 1;
}
