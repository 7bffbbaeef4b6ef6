// The right-click menu with the extraction page open, read back from the
// host: a result clicked in the view offers "Hide", which hides it through
// the page; the page's hidden results then offer "ShowAllHiddenSurf", which
// brings them back; while the UV-curve editing is on, "Hide" is withdrawn.
// CGAL (in the generated part) before OpenCASCADE, whose Handle macro it trips on.
#include "ExtractionPageFixture.h"

#include "addin/ResourceLibrary.h"
#include "talvexres/ResourceIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace addin_harness;
using namespace extraction_page;

namespace {

class ExtractionMenuTest : public ExtractionPageFixture {
protected:
    bool Offers(unsigned text) const
    {
        const auto items = host->ContextMenuItems();
        return std::find(items.begin(), items.end(), ResString(text)) != items.end();
    }
};

TEST_F(ExtractionMenuTest, HideAndShowAllHiddenFollowThePageResults)
{
    uiASEWizardPage_c* page = Page();
    ASSERT_TRUE(host->PagePress(L"10621", &error)) << error;  // the automatic run
    ReEntity* top = ResultOf(LargestRegionOn(part::Top));
    ASSERT_NE(top, nullptr);
    constexpr int kWidth = 640, kHeight = 480;
    double scale = 0;
    ASSERT_TRUE(DrawFrontView(*host, kWidth, kHeight, scale, error)) << error;
    const int x = kWidth / 2 + static_cast<int>(std::lround(scale * 25.0)), y = kHeight / 2;

    // Nothing selected: neither item.
    ASSERT_TRUE(host->ViewClick(5, 5, &error)) << error;
    EXPECT_FALSE(Offers(kIdsHideText));
    EXPECT_FALSE(Offers(kIdsCtxShowHiddenSurfText));

    // A result clicked on the top: "Hide" hides it, and the page lists it.
    ASSERT_TRUE(host->ViewClick(x, y, &error)) << error;
    ASSERT_EQ(std::vector<ReEntity*>{top}, page->m_Selection);
    EXPECT_TRUE(Offers(kIdsHideText));
    EXPECT_FALSE(Offers(kIdsCtxShowHiddenSurfText));
    ASSERT_TRUE(host->RunMenuItem(ResString(kIdsHideText), &error)) << error;
    EXPECT_FALSE(top->IsShown());
    EXPECT_EQ(std::vector<ReEntity*>{top}, page->m_Hidden);

    // The hidden result offers "ShowAllHiddenSurf", which shows it again.
    EXPECT_TRUE(Offers(kIdsCtxShowHiddenSurfText));
    EXPECT_FALSE(Offers(kIdsHideText));
    ASSERT_TRUE(host->RunMenuItem(ResString(kIdsCtxShowHiddenSurfText), &error)) << error;
    EXPECT_TRUE(top->IsShown());
    EXPECT_TRUE(page->m_Hidden.empty());
    EXPECT_FALSE(Offers(kIdsCtxShowHiddenSurfText));

    // A free-form result under UV-curve editing: the page's selection is
    // not hidden from the menu.
    ASSERT_TRUE(host->ViewClick(x, y, &error)) << error;
    ASSERT_TRUE(host->PagePress(L"10634", &error)) << error;  // made a free-form surface
    ReEntity* freeform = ResultOf(LargestRegionOn(part::Top));
    ASSERT_NE(freeform, nullptr);
    ASSERT_EQ(OT_BSURFACE, freeform->GetObjectType());
    if (page->m_Selection != std::vector<ReEntity*>{freeform}) {
        ASSERT_TRUE(host->ViewClick(x, y, &error)) << error;
    }
    ASSERT_EQ(std::vector<ReEntity*>{freeform}, page->m_Selection);
    EXPECT_TRUE(Offers(kIdsHideText));
    ASSERT_TRUE(host->PageSet(L"10614", L"1", &error)) << error;  // UV-curve editing on
    ASSERT_TRUE(page->IsUVCurveEditChecked());
    // The menu as the right button brings it up over the result.
    ASSERT_TRUE(host->ViewRightClick(x, y, &error)) << error;
    EXPECT_FALSE(Offers(kIdsHideText));
}

}  // namespace
