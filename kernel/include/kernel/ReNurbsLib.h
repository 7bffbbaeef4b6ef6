// The kernel's NURBS library: C-style routines on a surface record whose
// arrays live in a workspace.
//
//   N_Workspace ws;
//   N_inurbs(&ws);
//   N_Surface s;
//   surface.DataToLibStruct(s, ws);        // or U_getsur + filling the arrays
//   N_surevn(&s, u, v, 1, 1, &pt);
//   N_enurbs(&ws);                         // frees every array of the workspace
//
// Status values: 0 success, 1 failure.  Evaluation uses the shared basis
// module (ReNurbsBasis.h) and clamps (u, v) into the domain.
#pragma once

#include <cfloat>

#include "kernel/RePoint.h"

// Fourth value of a control point that is not rational: the point is (x, y,
// z) with weight 1.  Other control points are homogeneous (w x, w y, w z, w).
constexpr double N_POLYNOMIAL = -DBL_MAX;

struct N_HPoint {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = N_POLYNOMIAL;
};

// A knot vector: count values.
struct N_Knots {
    int count = 0;
    double* values = nullptr;
};

// Surface record: control net net[u][v] of (nu + 1) x (nv + 1) points,
// degrees pu and pv, knot vectors of nu + pu + 2 and nv + pv + 2 values.  The
// parameter domain is [U[pu], U[nu + 1]] x [V[pv], V[nv + 1]], which for
// clamped knot vectors is [U[0], U[last]] x [V[0], V[last]].
struct N_Surface {
    int nu = -1;  // last control index in u
    int nv = -1;  // last control index in v
    int pu = 0;
    int pv = 0;
    N_HPoint** net = nullptr;
    N_Knots uknots;
    N_Knots vknots;
};

// Memory of the library: arrays made by U_getsur and S_getp2d belong to it
// until N_enurbs.
struct N_WorkspaceImpl;
struct N_Workspace {
    N_WorkspaceImpl* impl = nullptr;
};

// Opens the workspace (an open one is emptied first).
short N_inurbs(N_Workspace* ws);
// Frees everything the workspace holds; it may be opened again.
short N_enurbs(N_Workspace* ws);

// Gives the record arrays for a net of (nu + 1) x (nv + 1) points, degrees
// pu, pv and knot vectors of nku + 1 and nkv + 1 values (last indices), all
// zero.  1 when the sizes do not fit together (nku must be nu + pu + 1) or
// the workspace is not open.
short U_getsur(N_Surface* s, int nu, int nv, int pu, int pv, int nku, int nkv, N_Workspace* ws);
// The knot vectors and their last indices.
short U_surknt(const N_Surface* s, int* nU, int* nV, double** U, double** V);
// 1 when the surface is closed in u (dir 1) or v (dir 2): its two boundary
// curves across that direction coincide.
short U_issurc(const N_Surface* s, int dir);
// A (n + 1) x (m + 1) array of points from the workspace (null when closed).
point** S_getp2d(int n, int m, N_Workspace* ws);

// Derivatives SKL[k][l] = d^(k+l) S / du^k dv^l for k <= ku, l <= kv (at most
// 4 each) at (u, v).  The three flags are accepted and not used.
short N_surder(const N_Surface* s, double u, double v, short, short, short, int ku, int kv, point** SKL);
// Point at (u, v).  The two flags are accepted and not used.
short N_surevn(const N_Surface* s, double u, double v, short, short, point* out);
// Unit normal Su x Sv at (u, v); w1, w2, w3 receive S, Su and Sv when not
// null.  1 also where the normal vanishes.
short N_surnor(const N_Surface* s, double u, double v, short, short, point* w1, point* w2, point* w3, point* n);

// Point inversion: the surface point closest to (x, y, z), Newton's method
// from (u0, v0) (clamped into the domain), then from a sample grid when that
// does not converge.  tolU, tolV: the iteration has converged once a step
// changes u and v by less than these fractions of their ranges (or moves the
// point by less than 1e-12 of the control net's diagonal).  0 with the
// parameters and the point on success, 1 otherwise.
short N_gprsin(const N_Surface* s, double x, double y, double z, double u0, double v0, double tolU, double tolV,
               double* u, double* v, point* pt);

// Vector helpers.
void G_vecdif(point a, point b, point* out);       // a - b
void G_vecdot(point a, point b, double* out);      // a . b
void G_vecmag(point a, double* out);               // |a|
void A_initpo(point p, point* dst);                // *dst = p
void G_disqpp(point a, point b, double* out);      // |a - b|^2
void A_compoi(double a, point p, double b, point q, point* out);  // a p + b q
void A_magpoi(point p, double* out);               // |p|
// Non-zero when num / den must not be formed: den is zero or not finite,
// num is not finite, or the quotient would overflow.  The mode is accepted
// and not used.
short M_chkfop(double num, double den, int mode);
