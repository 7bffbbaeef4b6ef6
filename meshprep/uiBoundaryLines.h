// The open boundary loops of a mesh shown as green lines while a step page
// is open: temporary objects of the part's scan model, owned here.
#pragma once

#include "kernel/RePoint.h"

#include <memory>
#include <utility>
#include <vector>

class CTalvexModel;
class ReMesh;
class ReScanLine;

class uiBoundaryLines_c {
public:
    uiBoundaryLines_c();
    ~uiBoundaryLines_c();
    uiBoundaryLines_c(const uiBoundaryLines_c&) = delete;
    uiBoundaryLines_c& operator=(const uiBoundaryLines_c&) = delete;

    // Replaces the lines by the mesh's boundary loops as they are now.
    void Rebuild(CTalvexModel* model, ReMesh& mesh);
    // Replaces the lines by one green line for each segment.
    void ShowSegments(CTalvexModel* model, const std::vector<std::pair<RePoint<float>, RePoint<float>>>& segments);
    // Takes the lines out of the model and deletes them.
    void Clear();
    std::size_t Count() const { return m_Lines.size(); }

private:
    CTalvexModel* m_pModel = nullptr;
    std::vector<std::unique_ptr<ReScanLine>> m_Lines;
};
