/*
 * Checks marker points, a timer that reports through a message box, and the standard datum planes
 * and axes with their pick and selection flags. Tables of cases drive the comparison and selection
 * rules, and each selection case builds its own datums so that no flag carries over. The timer
 * test replaces the user interface handlers shared by the process and puts the previous ones back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestEntities.h"
#include "common/DatumGeometry.h"
#include "common/mgModelProperty.h"
#include "common/utFlag.h"
#include "common/utTimer.h"
#include "platform/ui.h"

namespace {

// Registration happens during static initialisation, before the tests run. The framework takes
// ownership of the environment, so nothing here deletes it.
const auto* const g_resources = ::testing::AddGlobalTestEnvironment(new ResourceLibraryEnvironment);

} // namespace

TEST(MarkerFlag, EqualityComparesPositionAndKindOnly)
{
    struct Case {
        double dx;
        utFlagType_e kind;
        bool equal;
    };
    // The offset is added to x and taken from z. Offsets of 5e-7 still compare equal and 2e-6 do
    // not, so the tolerance lies between them.
    const Case cases[] = {
        {0.0, UT_FLAG_DEFAULT, true},
        {5e-7, UT_FLAG_DEFAULT, true},
        {2e-6, UT_FLAG_DEFAULT, false},
        {0.0, UT_FLAG_HANDLE, false},
    };
    const utFlag_c base(RePoint<double>(1.0, 2.0, 3.0), UT_FLAG_DEFAULT);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        utFlag_c other(RePoint<double>(1.0 + c.dx, 2.0, 3.0 - c.dx), c.kind);
        other.SetColor(ReColor(1, 2, 3));  // colours and flag words are not compared
        other.SetChecked(1);
        EXPECT_EQ(base == other, c.equal);
    }
}

TEST(MarkerFlag, ConstructionCopyAndCheckedBit)
{
    const utFlag_c plain;
    EXPECT_EQ(plain.GetFlagType(), UT_FLAG_DEFAULT);
    EXPECT_EQ(plain.GetColor(), ReColor(64, 128, 128));
    EXPECT_EQ(plain.GetObjectType(), OT_POINT);

    RePoint<double> p(4.0, 5.0, 6.0);
    p.SetColor(ReColor(9, 8, 7));
    p.m_dwFlag = RE_FLAG_SELECTED;
    utFlag_c flag(p, UT_FLAG_HANDLE);
    // The constructor takes the flag word and the colour over from the point, not only its
    // coordinates.
    EXPECT_EQ(flag.m_dwFlag, RE_FLAG_SELECTED);
    EXPECT_EQ(flag.GetColor(), ReColor(9, 8, 7));
    flag.SetChecked(1);
    EXPECT_EQ(flag.IsChecked(), 1);
    // The checked state is the bit 0x100 in the shared flag word, so setting it must leave the
    // selected bit standing.
    EXPECT_EQ(flag.m_dwFlag, RE_FLAG_SELECTED | 0x100u);
    flag.SetChecked(0);
    EXPECT_EQ(flag.IsChecked(), 0);

    utFlag_c copy;
    copy = flag;
    // Assigning through a reference avoids the compiler warning that a plain copy = copy can draw.
    const utFlag_c& self = copy;
    copy = self;  // assigning an object to itself keeps it
    EXPECT_EQ(copy.GetFlagType(), UT_FLAG_HANDLE);
    EXPECT_DOUBLE_EQ(copy.Z(), 6.0);
    EXPECT_EQ(copy.GetColor(), ReColor(9, 8, 7));
    // Clone hands back an object the caller owns, through its base type. The cast below holds only
    // if the clone is again a utFlag_c.
    std::unique_ptr<ReObject> clone(flag.Clone());
    EXPECT_EQ(static_cast<utFlag_c&>(*clone).GetFlagType(), UT_FLAG_HANDLE);
}

TEST(Timer, ReportsOnDestructionWithoutEnd)
{
    std::vector<std::wstring> shown;
    // The handler writes to the local list by reference, so it must be uninstalled before that
    // list goes away.
    platform::UiHandlers previous = platform::SetUiHandlers({.messageBox = [&](const platform::MessageBoxRequest& r) {
        shown.push_back(r.text);
        EXPECT_EQ(r.type, MB_OK);
        return IDOK;
    }});
    {
        utTimer_c timer(L"Import ");
        // Moving the start back replaces a real wait; 1500 ticks count as 1.5 s.
        timer.m_StartClock -= 1500;  // started 1.5 s ago
    }
    {
        utTimer_c timer;
        timer.m_StartClock -= 250;
        timer.endT();
        // The start is not moved by endT, so each call adds about 0.25 s again and the total comes
        // to 0.5.
        timer.endT();  // accumulates
        EXPECT_NEAR(timer.m_dTotalSeconds, 0.5, 0.05);
    }
    platform::SetUiHandlers(previous);
    ASSERT_EQ(shown.size(), 2u);
    // Searching backwards from position 0 tests for a prefix, which leaves the later digits free
    // to vary with the run time.
    EXPECT_EQ(shown[0].rfind(L"Import Cost time: 1.5", 0), 0u);
    EXPECT_EQ(shown[1].rfind(L"Cost time: 0.2", 0), 0u);  // the destructor restarts the total
}

TEST(Datums, StandardSetAndNames)
{
    DatumGeometry datums;
    std::vector<ReAuxPlane*> planes;
    std::vector<ReAuxAxis*> axes;
    datums.GetPlanes(planes);
    datums.GetAxes(axes);
    ASSERT_EQ(planes.size(), 3u);
    ASSERT_EQ(axes.size(), 3u);
    EXPECT_EQ(planes[0]->GetName(), L"Front Plane");
    EXPECT_EQ(axes[2]->GetName(), L"Z Axis");
    EXPECT_DOUBLE_EQ(planes[0]->GetNormal()[2], 1.0);
    EXPECT_DOUBLE_EQ(planes[2]->GetNormal()[0], 1.0);
    EXPECT_DOUBLE_EQ(axes[1]->EndPoint().Y(), 0.2);
    EXPECT_DOUBLE_EQ(axes[2]->Length(), 0.15);
    for (ReAuxPlane* p : planes) {
        EXPECT_EQ(p->IsStandard(), 1);
        for (int i = 0; i < 4; ++i)  // corners lie in the plane
            EXPECT_NEAR(p->GetPlane().SignedDistance(p->GetCornerPoint(i)), 0.0, 1e-12);
    }
    EXPECT_EQ(datums.m_Origin.GetFlagType(), UT_FLAG_ORIGIN);

    mgModelProperty_c names;
    // Inserting fills both the name table and the tree. The tree was empty, so the first plane
    // becomes its root.
    datums.InsertPlanes(names);
    EXPECT_EQ(names.mgGetEntity(L"Top Plane"), planes[1]);
    EXPECT_EQ(names.m_ModelTree.mgGetRootNode()->pEntity, planes[0]);
    mgModelProperty_c table;
    // Building the name table registers names only and leaves the tree empty.
    table.mgConstructNameTable(datums);
    EXPECT_EQ(table.mgGetEntity(L"Right Plane"), planes[2]);
    EXPECT_EQ(table.m_ModelTree.IsEmpty(), 1);
}

TEST(Datums, CombinePickWithSelection)
{
    struct Case {
        int mode;
        int picked, selected, expected;
    };
    // Mode 0 replaces the selection by the pick, mode 1 joins them, and mode 2 toggles, so picked
    // and selected together give 0. The unknown mode 7 behaves like mode 0.
    const Case cases[] = {
        {0, 1, 0, 1}, {0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {1, 0, 0, 0},
        {2, 1, 1, 0}, {2, 0, 1, 1}, {2, 1, 0, 1}, {7, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << c.picked << c.selected);
        DatumGeometry datums;
        datums.m_Axes[1].SetPicked(c.picked);
        datums.m_Axes[1].SetSelected(c.selected);
        datums.m_Origin.SetPicked(c.picked);
        datums.m_Origin.SetSelected(c.selected);
        // The axis and the origin carry the same flags, yet the expected result is 1, not a count
        // of two.
        EXPECT_EQ(datums.CombinePickWithSelection(c.mode), c.expected);
        EXPECT_EQ(datums.m_Axes[1].IsSelected(), c.expected);
    }
    DatumGeometry datums;
    datums.m_Planes[0].SetPicked(1);
    datums.m_Planes[0].SetSelected(1);
    datums.ClearPicked();
    EXPECT_EQ(datums.m_Planes[0].IsPicked(), 0);
    EXPECT_EQ(datums.m_Planes[0].IsSelected(), 1);
    datums.ClearSelected();
    EXPECT_EQ(datums.m_Planes[0].IsSelected(), 0);
}
