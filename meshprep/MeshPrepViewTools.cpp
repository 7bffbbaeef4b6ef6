/*
 * Sets and shrinks a part's selection box and closes a drawn polygon for the region-tool pages;
 * with a null part, box, view or page nothing is done.
 */
#include "meshprep/MeshPrepViewTools.h"

#include "meshprep/MeshPrepCommon.h"
#include "meshprep/MeshPrepPart.h"
#include "talvexres/ResourceIds.h"
#include "view/CDocView.h"
#include "view/DocViewTypes.h"

#include <platform/atl.h>

namespace meshprep {

// SetSelectionBoxBits hands the header's plain numbers straight to SetFlag, so a drift from either
// constant has to stop the build.
static_assert(kBoxInUse == RE_FLAG_SHOWN && kBoxWanted == kSelectionBoxWanted);

CDocView* ActiveDocView(CKestoraPart* part)
{
    return part ? Services().ActiveView(part) : nullptr;
}

void SetSelectionBoxBits(DocViewSelectionBox* box, unsigned bits, bool on)
{
    if (box)
        box->box.SetFlag(bits, on ? 1 : 0);
}

void CollapseSelectionBox(DocViewSelectionBox* box, double size)
{
    if (!box)
        return;
    const DWORD flags = box->box.m_dwFlag;
    const double lo[3] = {0, 0, 0}, hi[3] = {size, size, size};
    box->box.SetMinMax(lo, hi);
    box->box.m_dwFlag = flags;
    box->box.SetEmpty();
}

bool CanFinishPolygon(const CDocView* view, int toolMode)
{
    // Three corners are the least that enclose an area: an outline of 2 is refused, one of 3
    // passes.
    return view && toolMode == VTM_POLYGON && view->IsDrawingPolygon() && view->m_outline.size() > 2;
}

bool FinishPolygon(CDocView* view, int toolMode)
{
    if (!CanFinishPolygon(view, toolMode))
        return false;
    view->ClosePolygon();
    return true;
}

void AddFinishPolygonEntry(IKestoraPage* page, long id)
{
    if (!page)
        return;
    CComBSTR text(Text(kIdsClosePolygonText).c_str()), hint(Text(kIdsClosePolygonHint).c_str());
    page->AddMenuEntry(id, text, 1, hint);
}

} // namespace meshprep
