/*
 * Passes finished entities to the model and words the tally of skipped data for the user.
 */
#include "io/ioImportContext.h"

#include "common/TalvexModel.h"
#include "kernel/ReMesh.h"

bool ioImportContext::AdoptEntity(ReEntity* entity)
{
    // A mesh without triangles is no scan: every reader refuses it alike.
    const bool emptyMesh = entity != nullptr && entity->GetObjectType() == OT_MESH &&
                           static_cast<ReMesh*>(entity)->GetNumOfFaces() == 0;
    if (m_pModel == nullptr || entity == nullptr || emptyMesh) {
        // The entity is taken over in every case: after false it has been deleted and the caller
        // must not touch it.
        delete entity;
        return false;
    }
    m_pModel->AddEntityIntoModel(entity, L"", L"", 1, 1);
    m_vecEntities.push_back(entity);
    return true;
}

std::wstring ioSkipReport::Describe(const wchar_t* fileKind) const
{
    std::wstring text;
    auto add = [&](long long n, const wchar_t* what) {
        // Zero counts add no line, so a report without problems gives an empty text.
        if (n == 0) return;
        if (!text.empty()) text += L"\n";
        text += std::to_wstring(n) + L" " + what;
    };
    add(badIndexFaces, L"faces naming a vertex the file does not hold were skipped.");
    add(shortFaces, L"faces or facets without three readable corners were skipped.");
    add(nonFiniteVertices, L"vertices with an infinite, undefined or far out of range coordinate were dropped.");
    add(nonFiniteFaces, L"faces using such vertices were skipped.");
    add(junkLines, L"lines or records without readable data were skipped.");
    add(badGroupEntries, L"material group entries naming a face the file does not hold were ignored.");
    if (!text.empty() && firstProblemLine > 0)
        text = std::wstring(fileKind) + L" file, first problem at line " + std::to_wstring(firstProblemLine) + L":\n" +
               text;
    return text;
}
