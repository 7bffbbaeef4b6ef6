// The dialogs and menus of the library, in the form the window layer loads
// them from a module (LoadMenuW, CreateDialogParamW).
#include "talvexres/ResourceIds.h"
#include "talvexres/TalvexRes.h"

#include "StringTable.h"

#include <platform/gdi.h>

namespace {

std::wstring Text(unsigned id)
{
    for (unsigned i = 0; i < talvexres::kStringCount; ++i)
        if (talvexres::kStringTable[i].id == id) {
            const std::u16string_view text(talvexres::kStringTable[i].text);
            return std::wstring(text.begin(), text.end());
        }
    return {};
}

platform::ModuleResources Build()
{
    using namespace talvexres;
    platform::ModuleResources r;
    // Only its font is used: the list's items are drawn in it.
    platform::DialogTemplate& font = r.dialogs[kListFontDialog];
    font.fontFace = L"MS Shell Dlg";
    font.pointSize = 8;
    // The progress dialog of long operations: bar, step text, Cancel.
    platform::DialogTemplate& progress = r.dialogs[kProgressDialog];
    progress.fontFace = L"MS Shell Dlg";
    progress.items = {{kProgressBar, PROGRESS_CLASSW, 0, L""},
                      {kProgressText, WC_STATIC, 0, L""},
                      {kProgressCancel, WC_BUTTON, 0, Text(kIdsProgressCancel)}};
    const platform::MenuTemplateItem show{kListCmdShow, Text(kIdsListMenuShow), {}};
    const platform::MenuTemplateItem clear{kListCmdClear, Text(kIdsListMenuClear), {}};
    r.menus[kListMenu] = {
        {0, Text(kIdsListMenuEntity), {show, {kListCmdDelete, Text(kIdsListMenuDelete), {}},
                                       {kListCmdReverse, Text(kIdsListMenuReverse), {}}, clear}},
        {0, Text(kIdsListMenuList), {show, clear}},
    };
    return r;
}

} // namespace

extern "C" const platform::ModuleResources* PlatformModuleResources()
{
    static const platform::ModuleResources resources = Build();
    return &resources;
}
