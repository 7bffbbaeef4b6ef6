/*
 * Connects page wrappers to Kestora's control interfaces and passes their operations on. Attaching
 * comes first: the base queries the generic interface and applies the initial visibility and
 * enabling, then a typed wrapper gets its own interface through AttachTyped before it sets a check
 * mark, value, range or list. Later calls test the held pointer, so on an unattached wrapper the
 * commands that return an HRESULT give E_POINTER and the getters give 0 or an empty text.
 */
#include "pages/CKestoraControl.h"

#include <vector>

namespace {

// VARIANT_TRUE is -1 while a C++ true converts to 1, so the value is chosen explicitly and not
// cast.
VARIANT_BOOL Vb(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

} // namespace

// Not virtual: the typed wrappers hide it with their own Attach and reach it through AttachTyped.
int CKestoraControl::Attach(IUnknown* control, int visible, int enabled)
{
    // The old interface goes first, so that after a null or unsuitable control the test below
    // finds null and not the previous control.
    m_pControl.Release();
    if (control)
        control->QueryInterface(IID_IKestoraPageControl, reinterpret_cast<void**>(&m_pControl));
    if (!m_pControl)
        return 0;
    if (visible == 0)
        m_pControl->SetVisible(VARIANT_FALSE);
    if (enabled == 0)
        m_pControl->SetEnabled(VARIANT_FALSE);
    return 1;
}

HRESULT CKestoraControl::SetVisible(bool visible) { return m_pControl ? m_pControl->SetVisible(Vb(visible)) : E_POINTER; }

HRESULT CKestoraControl::SetEnabled(bool enabled) { return m_pControl ? m_pControl->SetEnabled(Vb(enabled)) : E_POINTER; }

HRESULT CKestoraControl::SelectAt(int position) { return m_pControl ? m_pControl->SelectAt(position) : E_POINTER; }

int CKestoraCheckbox::Attach(IUnknown* control, int visible, int enabled, int setCheck)
{
    // When only the typed query fails, the result is 0, yet the generic interface stays held with
    // visible and enabled already applied.
    if (!AttachTyped(control, visible, enabled))
        return 0;
    if (setCheck == 1)
        m_pTyped->SetChecked(Vb(visible != 0));
    return 1;
}

int CKestoraCheckbox::IsChecked() const
{
    VARIANT_BOOL checked = 0;
    if (m_pTyped)
        m_pTyped->IsChecked(&checked);
    // Kestora's -1 becomes 1, so callers may compare with 1.
    return checked != 0 ? 1 : 0;
}

HRESULT CKestoraCheckbox::SetChecked(bool checked) { return m_pTyped ? m_pTyped->SetChecked(Vb(checked)) : E_POINTER; }

int CKestoraOption::Attach(IUnknown* control, int visible, int enabled, int setCheck)
{
    if (!AttachTyped(control, visible, enabled))
        return 0;
    // Unlike the checkbox, the mark does not depend on visible: with setCheck 1 a hidden option is
    // checked too. Other values leave the option as it is.
    if (setCheck == 1)
        m_pTyped->SetChecked(VARIANT_TRUE);
    return 1;
}

int CKestoraOption::IsChecked() const
{
    VARIANT_BOOL checked = 0;
    if (m_pTyped)
        m_pTyped->IsChecked(&checked);
    return checked != 0 ? 1 : 0;
}

int CKestoraBitmapButton::Attach(IUnknown* control, int visible, int enabled)
{
    // The outcome is dropped, so the 0 says nothing about success; the methods below test m_pTyped
    // themselves.
    AttachTyped(control, visible, enabled);
    return 0;
}

short CKestoraBitmapButton::SetBitmapFile(const std::wstring& path)
{
    VARIANT_BOOL ok = 0;
    CComBSTR text(path.c_str());
    if (m_pTyped)
        m_pTyped->SetBitmapFile(text, 0, &ok);
    // Kestora's truth value goes out unconverted: -1, not 1, for true, and 0 when no typed
    // interface is held. Compare it with 0.
    return ok;
}

int CKestoraBitmapButton::IsPressed() const
{
    VARIANT_BOOL pressed = VARIANT_FALSE;
    if (m_pTyped)
        m_pTyped->IsChecked(&pressed);
    return pressed ? 1 : 0;
}

void CKestoraBitmapButton::SetPressed(bool pressed)
{
    if (m_pTyped)
        m_pTyped->SetChecked(pressed ? VARIANT_TRUE : VARIANT_FALSE);
}

int CKestoraButton::Attach(IUnknown* control, int visible, int enabled)
{
    AttachTyped(control, visible, enabled);
    return 0;
}

int CKestoraLabel::Attach(IUnknown* control, int visible, int enabled)
{
    AttachTyped(control, visible, enabled);
    return 0;
}

int CKestoraCombobox::Attach(IUnknown* control, int visible, int enabled)
{
    return AttachTyped(control, visible, enabled) ? 1 : 0;
}

int CKestoraSelectionbox::Attach(IUnknown* control, int visible, int enabled)
{
    return AttachTyped(control, visible, enabled) ? 1 : 0;
}

int CKestoraSelectionbox::GetItemCount() const
{
    long count = 0;
    if (m_pTyped)
        m_pTyped->GetItemCount(&count);
    return static_cast<int>(count);
}

std::wstring CKestoraSelectionbox::GetItemText(int index) const
{
    // CComBSTR frees the text on each way out. A null text is caught with the failures, as
    // std::wstring cannot be built from a null pointer.
    CComBSTR text;
    if (!m_pTyped || FAILED(m_pTyped->GetItemText(index, &text)) || !text)
        return {};
    return std::wstring(text);
}

int CKestoraNumberbox::Attach(IUnknown* control, int visible, int enabled, int units, double value, double minimum,
                              double maximum, double increment, int flag)
{
    if (!AttachTyped(control, visible, enabled))
        return 0;
    if (value != 0.0)
        m_pTyped->SetValue(value);
    // With units 3, 0 to 1000 by 10 differs in the minimum and is sent; -1000 to 1000 by 10 is
    // not, and then flag is not passed on either.
    if (!(units == 3 && minimum == -1000.0 && maximum == 1000.0 && increment == 10.0))
        m_pTyped->SetRange(units, minimum, maximum, increment, Vb(flag != 0));
    return 1;
}

double CKestoraNumberbox::GetValue() const
{
    double value = 0.0;
    if (m_pTyped)
        m_pTyped->GetValue(&value);
    return value;
}

HRESULT CKestoraNumberbox::SetValue(double value) { return m_pTyped ? m_pTyped->SetValue(value) : E_POINTER; }

HRESULT CKestoraNumberbox::SetRange(int units, double minimum, double maximum, double increment, int flag)
{
    return m_pTyped ? m_pTyped->SetRange(units, minimum, maximum, increment, Vb(flag != 0)) : E_POINTER;
}

int CKestoraListbox::Attach(IUnknown* control, int visible, int enabled, short count, const wchar_t* const* items,
                            short height)
{
    if (!AttachTyped(control, visible, enabled))
        return 0;
    if (height != 0)
        m_pTyped->SetHeight(height);
    if (count != 0)
        AddItems(count, items);
    return 1;
}

void CKestoraListbox::AddItems(short count, const wchar_t* const* items)
{
    if (count <= 0 || !items || !m_pTyped)
        return;
    // The strings belong to this method: they are allocated for the call and freed right after it.
    // A null item stays a null BSTR, which SysFreeString accepts.
    std::vector<BSTR> list(static_cast<size_t>(count), nullptr);
    for (short i = 0; i < count; ++i)
        list[static_cast<size_t>(i)] = SysAllocString(items[i]);
    m_pTyped->AddItems(count, list.data());
    for (BSTR b : list)
        SysFreeString(b);
}
