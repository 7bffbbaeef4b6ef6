/*
 * Releases held pages in slot order, then nulls each released slot.
 */
#include "pages/uiPageSlots.h"

void uiPageSlots_c::ReleaseAll()
{
    for (uiPageSlot slot : kPageSlotOrder)
        if (IKestoraPageHandler5*& page = this->*slot) {
            page->Release();
            page = nullptr;
        }
}
