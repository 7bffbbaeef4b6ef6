// Runs without the resource library preloaded, to see the container load it.
#include <gtest/gtest.h>

#include "TestEntities.h"
#include "common/ModelKeeper.h"

TEST(ResourceLibrary, DefaultNamesBeforeAndAfterLoading)
{
    ASSERT_EQ(s_hResourceDll, nullptr);
    CTalvexModel model;
    // Without the library the text is empty: a blank and the number remain.
    TypedEntity* early = new TypedEntity(OT_MESH);
    model.AddEntityIntoModel(early, L"", L"", 0, 1);
    EXPECT_EQ(early->GetName(), L" 1");

    model.SetResourceDll(L"/no/such/folder/TalvexRes.dll");
    EXPECT_EQ(s_hResourceDll, nullptr);
    model.SetResourceDll(ResourceLibraryPath());
    ASSERT_NE(s_hResourceDll, nullptr);
    // The library stays loaded for the process; let it go at the end as
    // ModelKeeper's unloading would, so a repeated run starts without it.
    struct Unload {
        ~Unload()
        {
            FreeLibrary(s_hResourceDll);
            s_hResourceDll = nullptr;
        }
    } unload;
    HMODULE first = s_hResourceDll;
    CTalvexModel other;
    other.SetResourceDll(L"/another/TalvexRes.dll");
    EXPECT_EQ(s_hResourceDll, first);

    TypedEntity* later = new TypedEntity(OT_MESH);
    model.AddEntityIntoModel(later, L"", L"", 0, 1);
    EXPECT_EQ(later->GetName(), L"Mesh 2");
}
