// Date-time, registry and system-information platform objects.
#pragma once

#include <cstdint>

#include "Platform.h"
#include "Text.h"

// Has the same fields in the same order as the Windows SYSTEMTIME, so the day of the week comes
// before the day of the month. A default-made value is zero throughout, month and day included,
// which is no calendar date.
struct DrumlinSystemTime {
    std::uint16_t wYear = 0, wMonth = 0, wDayOfWeek = 0, wDay = 0, wHour = 0, wMinute = 0, wSecond = 0, wMilliseconds = 0;
};

// A new object holds the all-zero time, not the current one, until something sets it.
class CWin32DateTime : public CRefCounted, public IPlatformDateTime {
public:
    void SetToNow() override;
    int Compare(CRefPtr<IPlatformDateTime> other) override;
    void ToText(CText& out, int format, int locale) override;
    bool FromText(const wchar_t* text, int format, int locale) override;
    // The reference points into this object: it lasts no longer than the object and shows later
    // changes to the time.
    const DrumlinSystemTime& GetTime() const { return m_time; }
    // Stores the fields as given, with no range check.
    void SetTime(const DrumlinSystemTime& t) { m_time = t; }

private:
    DrumlinSystemTime m_time;
};

// The fields keep names and a flag but no key handle, so the place being worked on is remembered
// as text.
class CWin32Registry : public CRefCounted, public IPlatformRegistry {
public:
    void GotoProduct(bool currentUser, const wchar_t* company, const wchar_t* product) override;
    void SetLocation(const wchar_t* location) override;
    bool SetLocationProperty(const wchar_t* name, const wchar_t* value, bool create, int kind) override;
    bool SetProperty(const wchar_t* section, const wchar_t* name, const wchar_t* value) override;
    bool GetLocationProperty(const wchar_t* name, CText& out, int* kind) override;
    bool GetProperty(const wchar_t* section, const wchar_t* name, CText& out) override;

private:
    void* GetProductKey();
    void* GetSectionKey(const wchar_t* section);
    void* GetLocationKey(const wchar_t* location, bool writable, bool create);

    CText m_company;
    CText m_product;
    std::uint32_t m_currentUser = 0;
    CText m_location;
};

// Results come back as text through the out parameters. The class adds no fields.
class CWin32SystemInfo : public IPlatformSystemInfo, public CRefCounted {
public:
    void GetCpuInfo(CText& name, CText& speed) override;
    void GetRamInfo(CText& totalPhys, CText& availPhys, CText& totalVirtual, CText& availVirtual) override;
    void GetHardDiskInfo(CText& freeForCaller, CText& totalFree, const wchar_t* folder) override;
    void GetOSInfo(CText& out) override;
    void GetPrimaryMonitorInfo(CText& width, CText& height) override;

    // The text for a version record (exposed for the table of versions).
    static void FormatOSInfo(CText& out, unsigned major, unsigned minor, unsigned build, unsigned platform,
                             const wchar_t* servicePack);
};
