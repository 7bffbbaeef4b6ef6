// A preview of a mesh placed elsewhere: views draw the source mesh's own
// display buffers under the instance's affine map, so a moved or turned
// copy costs no vertex data and a new placement only a new matrix.  Shown
// as a temporary object (in the preview colour, never dimmed); the source
// must outlive the instance.
#pragma once

#include "kernel/ReEntity.h"
#include "kernel/ReMesh.h"

class uiMeshInstance_c : public ReEntity {
public:
    // p' = p * a + t (row vectors), a row-major 3x3.
    struct Map {
        double a[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        double t[3] = {0, 0, 0};
        void Apply(double x, double y, double z, double* q) const
        {
            for (int j = 0; j < 3; ++j)
                q[j] = x * a[j] + y * a[3 + j] + z * a[6 + j] + t[j];
        }
        // This map followed by `then`.
        Map Then(const Map& then) const
        {
            Map r;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    r.a[3 * i + j] = a[3 * i] * then.a[j] + a[3 * i + 1] * then.a[3 + j] + a[3 * i + 2] * then.a[6 + j];
            then.Apply(t[0], t[1], t[2], r.t);
            return r;
        }
    };

    explicit uiMeshInstance_c(const ReMesh* source) : m_pSource(source) {}

    const ReMesh* Source() const { return m_pSource; }
    const Map& GetMap() const { return m_Map; }
    // Sets the map; the box is the caller's to set (SetMinMaxBox).
    void SetMap(const Map& map) { m_Map = map; }
    // The matrix for glMultMatrixd (column-major, column vectors).
    void GetGLMatrix(double m[16]) const
    {
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r)
                m[4 * c + r] = m_Map.a[3 * c + r];
            m[4 * c + 3] = 0;
        }
        for (int r = 0; r < 3; ++r)
            m[12 + r] = m_Map.t[r];
        m[15] = 1;
    }
    // Vertex v of the source where the instance shows it.
    RePoint<double> VertexAt(int v) const
    {
        const ReVertex& p = m_pSource->GetVertexAt(v);
        double q[3];
        m_Map.Apply(p.X(), p.Y(), p.Z(), q);
        return RePoint<double>(q[0], q[1], q[2]);
    }

private:
    const ReMesh* m_pSource;
    Map m_Map;
};
