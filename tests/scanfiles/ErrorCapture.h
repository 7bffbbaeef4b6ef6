// Records what reaches the library's error manager, for tests.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "shared/DrumlinError.h"
#include "shared/DrumlinSystem.h"

struct CapturedError {
    std::vector<std::wstring> chain;  // outermost first
    std::vector<std::wstring> classes;
    std::wstring type, name;          // for warnings
};

class ErrorCapture : public IErrorListener {
public:
    ErrorCapture()
    {
        m_manager = LookupErrorManager();
        if (m_manager)
            m_manager->SetListener(this);
    }
    ~ErrorCapture() override
    {
        if (m_manager)
            m_manager->SetListener(nullptr);
    }
    void OnShowError(CError* e) override { shown.push_back(Capture(e)); }
    void OnLogError(CError* e) override { logged.push_back(Capture(e)); }
    void OnWarning(CError* e, const wchar_t* type, const wchar_t* name) override
    {
        CapturedError c = Capture(e);
        c.type = type ? type : L"";
        c.name = name ? name : L"";
        warnings.push_back(c);
        warned.fetch_add(1, std::memory_order_release);
    }
    static CapturedError Capture(CError* e)
    {
        CapturedError c;
        for (; e; e = e->GetInnerError()) {
            c.chain.push_back(e->GetMessage());
            c.classes.push_back(e->GetClassName() ? e->GetClassName() : L"");
        }
        return c;
    }
    std::vector<CapturedError> logged, shown, warnings;
    // Warnings recorded so far: a test waiting for one sent from another
    // thread polls this, then reads `warnings`.
    std::atomic<int> warned{0};

private:
    CRefPtr<IErrorManager> m_manager;
};

// Runs f, which must throw a CError pointer, and returns its chain.
template <class F>
CapturedError ChainOf(F f)
{
    try {
        f();
    } catch (CError* e) {
        CapturedError c = ErrorCapture::Capture(e);
        delete e;
        return c;
    }
    return {};
}
