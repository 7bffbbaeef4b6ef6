/*
 * Shows a mesh's open boundary, or a given set of segments, as green lines in a model. Both
 * builders first drop the old lines and then remember the model, so that Clear can take each line
 * out of the model it was put into. The model is not owned and must outlive the lines, since the
 * destructor also goes through Clear.
 */
#include "meshprep/uiBoundaryLines.h"

#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"
#include "kernel/ReScanLine.h"

uiBoundaryLines_c::uiBoundaryLines_c() = default;

uiBoundaryLines_c::~uiBoundaryLines_c() { Clear(); }

void uiBoundaryLines_c::Clear()
{
    // The model was given plain pointers to these lines, so they are taken out before m_Lines
    // frees them.
    if (m_pModel)
        for (const auto& line : m_Lines)
            m_pModel->RemoveTemporaryObject(line.get());
    m_Lines.clear();
    m_pModel = nullptr;
}

void uiBoundaryLines_c::Rebuild(CTalvexModel* model, ReMesh& mesh)
{
    Clear();
    if (!model)
        return;
    m_pModel = model;
    if (!mesh.HasTopology())
        return;  // nothing is built here: the page must leave the mesh as it is
    std::vector<std::vector<int>> loops;
    mesh.FindBoundary(loops);
    for (const std::vector<int>& loop : loops) {
        // A loop with a single vertex has no edge to draw.
        if (loop.size() < 2)
            continue;
        auto line = std::make_unique<ReScanLine>();
        for (int v : loop) {
            const ReVertex& p = mesh.GetVertexAt(v);
            line->AddPoint(RePoint<double>(p.X(), p.Y(), p.Z()));
        }
        const ReVertex& first = mesh.GetVertexAt(loop.front());
        line->AddPoint(RePoint<double>(first.X(), first.Y(), first.Z()));  // closed
        line->SetColor(0, 255, 0);
        line->SetShown(1);
        model->AddTemporaryObject(line.get());
        m_Lines.push_back(std::move(line));
    }
}

void uiBoundaryLines_c::ShowSegments(CTalvexModel* model,
                                     const std::vector<std::pair<RePoint<float>, RePoint<float>>>& segments)
{
    Clear();
    if (!model)
        return;
    m_pModel = model;
    for (const auto& [a, b] : segments) {
        auto line = std::make_unique<ReScanLine>();
        line->AddPoint(RePoint<double>(a.X(), a.Y(), a.Z()));
        line->AddPoint(RePoint<double>(b.X(), b.Y(), b.Z()));
        line->SetColor(0, 255, 0);
        line->SetShown(1);
        model->AddTemporaryObject(line.get());
        m_Lines.push_back(std::move(line));
    }
}
