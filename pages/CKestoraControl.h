// Wrappers of Kestora's page controls.  A page inserts a control through
// Kestora and hands the generic interface it gets to one of these; the
// wrapper queries and holds the interfaces it needs and gives the page
// one-line operations.  Truth values cross to Kestora as -1 and 0.
#pragma once

#include "kestora/kestora.h"

#include <platform/atl.h>

class CKestoraControl {
public:
    CKestoraControl() = default;
    virtual ~CKestoraControl() { CKestoraControl::Detach(); }
    CKestoraControl(const CKestoraControl&) = delete;
    CKestoraControl& operator=(const CKestoraControl&) = delete;

    // Releases the interfaces held; the wrapper can be attached again.
    virtual void Detach() { m_pControl.Release(); }
    // 1 when the control answered the generic interface.  visible 0 hides
    // it, enabled 0 disables it; other values leave Kestora's defaults.
    int Attach(IUnknown* control, int visible, int enabled);
    HRESULT SetVisible(bool visible);
    HRESULT SetEnabled(bool enabled);
    HRESULT SelectAt(int position);
    IKestoraPageControl* Control() const { return m_pControl; }

protected:
    CComPtr<IKestoraPageControl> m_pControl;
};

// A wrapper that holds one typed interface besides the generic one.
template <class Typed>
class CKestoraTypedControl : public CKestoraControl {
public:
    ~CKestoraTypedControl() override { CKestoraTypedControl::Detach(); }
    void Detach() override
    {
        m_pTyped.Release();
        CKestoraControl::Detach();
    }
    Typed* Typed_() const { return m_pTyped; }

protected:
    // The generic attach, then the typed query; false without either.
    bool AttachTyped(IUnknown* control, int visible, int enabled)
    {
        if (CKestoraControl::Attach(control, visible, enabled) != 1)
            return false;
        m_pTyped.Release();
        control->QueryInterface(uuidof<Typed>(), reinterpret_cast<void**>(&m_pTyped));
        return m_pTyped != nullptr;
    }
    CComPtr<Typed> m_pTyped;
};

class CKestoraCheckbox : public CKestoraTypedControl<IKestoraPageCheckbox> {
public:
    // setCheck 1 checks a box attached visible and unchecks one attached hidden.
    int Attach(IUnknown* control, int visible, int enabled, int setCheck);
    int IsChecked() const;
    HRESULT SetChecked(bool checked);
};

class CKestoraOption : public CKestoraTypedControl<IKestoraPageOption> {
public:
    int Attach(IUnknown* control, int visible, int enabled, int setCheck);
    int IsChecked() const;
};

class CKestoraBitmapButton : public CKestoraTypedControl<IKestoraPageBitmapButton> {
public:
    int Attach(IUnknown* control, int visible, int enabled);  // reports nothing: 0
    short SetBitmapFile(const std::wstring& path);
    // Pressed: the button shows down, as the tool it stands for is active.
    int IsPressed() const;
    void SetPressed(bool pressed);
};

class CKestoraButton : public CKestoraTypedControl<IKestoraPageButton> {
public:
    int Attach(IUnknown* control, int visible, int enabled);  // reports nothing: 0
};

class CKestoraLabel : public CKestoraTypedControl<IKestoraPageLabel> {
public:
    int Attach(IUnknown* control, int visible, int enabled);  // reports nothing: 0
};

class CKestoraCombobox : public CKestoraTypedControl<IKestoraPageCombobox> {
public:
    int Attach(IUnknown* control, int visible, int enabled);
};

class CKestoraSelectionbox : public CKestoraTypedControl<IKestoraPageSelectionbox> {
public:
    int Attach(IUnknown* control, int visible, int enabled);
    int GetItemCount() const;
    // The text Kestora shows for item `index` (from 0); empty when it has none.
    std::wstring GetItemText(int index) const;
};

class CKestoraNumberbox : public CKestoraTypedControl<IKestoraPageNumberbox> {
public:
    // A value of 0.0 keeps Kestora's; the range is set unless it is Kestora's
    // default (units 3, -1000 to 1000 by 10).
    int Attach(IUnknown* control, int visible, int enabled, int units, double value, double minimum, double maximum,
               double increment, int flag);
    double GetValue() const;
    HRESULT SetValue(double value);
    HRESULT SetRange(int units, double minimum, double maximum, double increment, int flag);
};

class CKestoraListbox : public CKestoraTypedControl<IKestoraPageListbox> {
public:
    int Attach(IUnknown* control, int visible, int enabled, short count, const wchar_t* const* items, short height);
    void AddItems(short count, const wchar_t* const* items);
};
