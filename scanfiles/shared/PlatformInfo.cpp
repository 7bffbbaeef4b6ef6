/*
 * Provides calendar time, persistent settings and machine facts through Windows-style interfaces
 * on top of POSIX and Linux calls and a registry API. Times are held as broken-down fields and
 * turned into a single count only for comparison. Settings calls first store an address, then open
 * and close the keys afresh on each access; without a company name, they read and rewrite an
 * initialisation file instead. The processor query goes through the registry class, while memory,
 * disk and version figures come straight from the system. Failures are reported either as a false
 * result or as a thrown CError pointer, depending on the method.
 */
#include "PlatformInfo.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <vector>

#include "DrumlinSystem.h"
#include "FileManager.h"
#include "WinFormat.h"

#include <platform/registry.h>

// ---------------------------------------------------------------------------
// Date-time.  Dates convert through days since 1 January 1970 (proleptic
// Gregorian); the text form is the short date and time of the US English
// locale, the one locale this system carries.

namespace {

// Counts years from March, so the leap day falls at the end of the year and needs no special case.
// For 1 January 1970, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
// - 719468 gives 0. Earlier dates give negative results.
long long DaysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Integer division truncates toward zero, so the 399 is subtracted to round negative years
    // down: year -1 gives era -1, not 0. That keeps yoe within 0 to 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March gives 2 / 5 + 0 = 0 and 1 April gives 155 / 5 + 0 =
    // 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year cycle has 146097 days, and 719468 is the distance from 1 March of year 0 to 1
    // January 1970.
    return era * 146097LL + static_cast<long long>(doe) - 719468;
}

// Accepts the year range of a Windows SYSTEMTIME, 1601 to 30827. The upper limit also guarantees
// that a checked year fits the 16-bit field.
bool ValidDate(int y, int m, int d)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month test must stay before the table lookup, since short-circuiting is what keeps
    // days[m - 1] inside the array.
    if (y < 1601 || y > 30827 || m < 1 || m > 12 || d < 1 || d > days[m - 1])
        return false;
    // The table allows 29 days in February, so this settles the rest: 29 February passes for 2000
    // but fails for 1900, which divides by 100 and not by 400.
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return !(m == 2 && d == 29 && !leap);
}

// Yields milliseconds since 1970 rather than Windows file-time units, which is enough for ordering
// two values. The weekday field is ignored, and *out is left alone on failure.
bool ToFileTime(const DrumlinSystemTime& t, long long* out)
{
    if (!ValidDate(t.wYear, t.wMonth, t.wDay) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999)
        return false;
    long long days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    // The arithmetic is done in long long because days is one. 2 January 1970 at 00:00:01.500
    // gives 24 * 60 * 60000 + 1000 + 500 = 86401500.
    long long ms = ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000LL + t.wSecond * 1000LL + t.wMilliseconds;
    *out = ms;
    return true;
}

}  // namespace

// Stores UTC, not local time, so text made from it by ToText() is UTC as well.
void CWin32DateTime::SetToNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm utc{};
    time_t s = tv.tv_sec;
    gmtime_r(&s, &utc);
    // tm_year counts from 1900 and tm_mon from 0, while the stored fields hold the full year and
    // months 1 to 12.
    m_time.wYear = static_cast<std::uint16_t>(utc.tm_year + 1900);
    m_time.wMonth = static_cast<std::uint16_t>(utc.tm_mon + 1);
    m_time.wDayOfWeek = static_cast<std::uint16_t>(utc.tm_wday);
    m_time.wDay = static_cast<std::uint16_t>(utc.tm_mday);
    m_time.wHour = static_cast<std::uint16_t>(utc.tm_hour);
    m_time.wMinute = static_cast<std::uint16_t>(utc.tm_min);
    m_time.wSecond = static_cast<std::uint16_t>(utc.tm_sec);
    // Division drops the rest of the microseconds, so 999999 becomes 999 and stays within the
    // limit that ToFileTime() checks.
    m_time.wMilliseconds = static_cast<std::uint16_t>(tv.tv_usec / 1000);
}

int CWin32DateTime::Compare(CRefPtr<IPlatformDateTime> other)
{
    DRUMLIN_TRY
    CRefPtr<CWin32DateTime> o(other);
    VALIDATE_POINTER_DRUMLIN(o.Get());
    long long a = 0, b = 0;
    // An invalid time on either side throws, because -1, 0 and 1 are all taken by real results and
    // none is free to signal failure.
    if (!ToFileTime(m_time, &a) || !ToFileTime(o->m_time, &b))
        throw static_cast<CError*>(new CWin32DateTimeError(nullptr, L"Couldn't convert form system time to file time."));
    return a < b ? -1 : (a > b ? 1 : 0);
    DRUMLIN_CATCH(CWin32DateTimeError, L"Tried to compare 2 times in method Compare()")
}

// Builds both parts first and then picks. 5 March 2024 at 14:07:09 becomes "3/5/2024 2:07:09 PM";
// the same date at midnight becomes "3/5/2024". Milliseconds are neither checked nor shown.
void CWin32DateTime::ToText(CText& out, int format, int locale)
{
    DRUMLIN_TRY
    int lcid = (locale == 0 || locale == 2) ? 0x0409 : (locale == 1 ? 0x0409 : locale);
    const DrumlinSystemTime& t = m_time;
    if (!ValidDate(t.wYear, t.wMonth, t.wDay) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59) {
        CError* e = new CWin32DateTimeError(nullptr, nullptr);
        e->SetMessage(L"Tried to create a string from a date with locale %d but the VarBstrFromDate function failed.", lcid);
        throw e;
    }
    bool midnight = t.wHour == 0 && t.wMinute == 0 && t.wSecond == 0;
    // 30 December 1899 is day zero of OLE Automation dates; FromText() stores it when the text
    // holds only a time, so here it means that there is no date to show.
    bool zeroDate = t.wYear == 1899 && t.wMonth == 12 && t.wDay == 30;
    std::wstring date = drumlin::Format(L"%u/%u/%u", t.wMonth, t.wDay, t.wYear);
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    unsigned hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
    std::wstring time = drumlin::Format(L"%u:%02u:%02u %s", hour12, t.wMinute, t.wSecond, t.wHour < 12 ? L"AM" : L"PM");
    std::wstring text;
    // The explicit formats win over the content tests. Midnight is tested before the zero date, so
    // midnight on 30 December 1899 prints as a date, not as a time.
    if (format == 3)
        text = time;
    else if (format == 4)
        text = date;
    else if (midnight)
        text = date;
    else if (zeroDate)
        text = time;
    else
        text = date + L" " + time;
    out.SetText(text.c_str());
    DRUMLIN_CATCH(CWin32DateTimeError, L"Tried to convert the time to the specified text format in method ToText()")
}

// Parses into local variables and assigns m_time only at the very end, so a false result leaves
// the old value in place. The locale argument is ignored: dates are read as month/day/year.
bool CWin32DateTime::FromText(const wchar_t* text, int format, int)
{
    if (!text)
        return false;
    DrumlinSystemTime t;
    unsigned month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    wchar_t ampm[3] = {0, 0, 0};
    const wchar_t* p = text;
    int used = 0;
    bool haveDate = false;
    // %n stores the number of characters read but is not counted in the result, so 3 means that
    // all the numbers matched. On a partial match, such as "5:30", p stays put and the time scan
    // starts from the same place.
    if (format != 3 && std::swscanf(p, L" %u/%u/%u%n", &month, &day, &year, &used) == 3) {
        haveDate = true;
        p += used;
    }
    if (format == 4 && !haveDate)
        return false;
    bool haveTime = false;
    if (format != 4) {
        int n = std::swscanf(p, L" %u:%u%n", &hour, &minute, &used);
        if (n == 2) {
            haveTime = true;
            p += used;
            // Seconds are optional and stay 0 when absent, so "2:07 PM" is accepted.
            if (std::swscanf(p, L":%u%n", &second, &used) == 1)
                p += used;
            // At most two characters plus the terminator are written, which is why ampm has three
            // elements. Only the first letter decides, in either case; any other word after the
            // time makes the parse fail.
            if (std::swscanf(p, L" %2ls", ampm) == 1) {
                bool pm = (ampm[0] == L'P' || ampm[0] == L'p');
                bool am = (ampm[0] == L'A' || ampm[0] == L'a');
                if (!pm && !am)
                    return false;
                // Must run before the conversion, which would otherwise turn "14:00 PM" into a
                // plausible 14.
                if (hour < 1 || hour > 12)
                    return false;
                // 12 AM becomes 0, 12 PM becomes 12 and 2 PM becomes 14.
                hour = hour % 12 + (pm ? 12 : 0);
            }
        }
    }
    if (!haveDate && !haveTime)
        return false;
    // A failed date scan may have left a number in month or day, so all three are overwritten with
    // the zero date that ToText() recognises.
    if (!haveDate) {
        year = 1899;
        month = 12;
        day = 30;
    }
    // Also covers 24-hour input without AM or PM, which skipped the 1 to 12 test above.
    if (hour > 23 || minute > 59 || second > 59)
        return false;
    if (!(year == 1899 && month == 12 && day == 30) && !ValidDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)))
        return false;
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    long long days = DaysFromCivil(static_cast<int>(year), month, day);
    // days % 7 can be as low as -6 for dates before 1970, and adding 11 keeps the sum positive.
    // Day 0 gives 11 % 7 = 4, with Sunday as 0; 30 December 1899 is day -25569, giving -5 + 11 =
    // 6, a Saturday.
    t.wDayOfWeek = static_cast<std::uint16_t>(((days % 7) + 11) % 7);  // 1 January 1970 was a Thursday
    t.wHour = static_cast<std::uint16_t>(hour);
    t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    m_time = t;
    return true;
}

// ---------------------------------------------------------------------------
// Registry.

void CWin32Registry::GotoProduct(bool currentUser, const wchar_t* company, const wchar_t* product)
{
    DRUMLIN_TRY
    m_currentUser = currentUser ? 1 : 0;
    // No key is opened here; the names are used later by SetProperty() and GetProperty(). If
    // m_company then yields no text, those two treat m_product as the path of an initialisation
    // file.
    m_company.SetText(company);
    m_product.SetText(product);
    DRUMLIN_CATCH(CWin32RegistryError, L"Tried to jump to company %s, product %s in method GotoProduct()", company, product)
}

// Only records the path. A root name that is not recognised shows up later, as a false result from
// the LocationProperty methods.
void CWin32Registry::SetLocation(const wchar_t* location)
{
    DRUMLIN_TRY
    m_location.SetText(location);
    DRUMLIN_CATCH(CWin32RegistryError, L"Attempted to set a Win32 registry location %s", location)
}

namespace {

// The initialisation-file fallback: "[section]" headers and "name=value" lines.
struct IniFile {
    // Vectors rather than maps, so sections and entries are written back in the order they were
    // read.
    std::vector<std::pair<std::wstring, std::vector<std::pair<std::wstring, std::wstring>>>> sections;

    // A file that can't be opened gives an empty object, which lets SetProperty() create the file
    // on its first save. Lines that are neither headers nor contain "=", and lines before the
    // first header, are not kept, so the next Save() drops them.
    static IniFile Load(const std::string& path)
    {
        IniFile ini;
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return ini;
        std::string content;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            content.append(buf, n);
        std::fclose(f);
        // Decoding waits until the whole file is read, because a multi-byte character may straddle
        // two 4096-byte reads.
        std::wstring text = drumlin::Utf8ToWide(content.data(), content.size());
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find(L'\n', pos);
            std::wstring line = text.substr(pos, end == std::wstring::npos ? std::wstring::npos : end - pos);
            pos = end == std::wstring::npos ? text.size() : end + 1;
            if (!line.empty() && line.back() == L'\r')
                line.pop_back();
            // The size test comes first so that front() and back() are never called on an empty
            // line. "[Main]" has 6 characters, so substr(1, 4) yields "Main".
            if (line.size() >= 2 && line.front() == L'[' && line.back() == L']') {
                ini.sections.push_back({line.substr(1, line.size() - 2), {}});
            } else if (!ini.sections.empty()) {
                // Splits at the first "=", so "a=b=c" is name "a" with value "b=c". Nothing is
                // trimmed; blanks around the sign belong to the name or value.
                size_t eq = line.find(L'=');
                if (eq != std::wstring::npos)
                    ini.sections.back().second.push_back({line.substr(0, eq), line.substr(eq + 1)});
            }
        }
        return ini;
    }
    // Rewrites the whole file. The bytes are prepared before fopen(), since opening with "wb"
    // empties the existing file.
    bool Save(const std::string& path) const
    {
        std::wstring text;
        for (const auto& s : sections) {
            text += L"[" + s.first + L"]\r\n";
            for (const auto& kv : s.second)
                text += kv.first + L"=" + kv.second + L"\r\n";
        }
        std::string bytes = drumlin::WideToUtf8(text);
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            return false;
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // fclose() stands first so that it runs even after a short write; its own failure counts
        // too, because buffered data may only be written at that point.
        return std::fclose(f) == 0 && ok;
    }
    static bool Same(const std::wstring& a, const std::wstring& b) { return drumlin::CompareNoCase(a.c_str(), b.c_str()) == 0; }
};

}  // namespace


// Opens software, company and product in turn, creating whatever is missing. The caller owns the
// returned handle and must close it; null means that some step failed.
void* CWin32Registry::GetProductKey()
{
    HKEY software = nullptr, company = nullptr, product = nullptr;
    const REGSAM access = 0x2001F;
    DWORD disposition = 0;
    // "software" exists on every Windows system; a fresh registry file may
    // lack it, so it is opened or created.
    if (RegCreateKeyExW(m_currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, L"software", 0, nullptr, 0, access,
                        nullptr, &software, &disposition) != 0)
        return nullptr;
    if (RegCreateKeyExW(software, m_company.GetText() ? m_company.GetText() : L"", 0, nullptr, 0, access, nullptr,
                        &company, &disposition) == 0) {
        if (RegCreateKeyExW(company, m_product.GetText() ? m_product.GetText() : L"", 0, nullptr, 0, access, nullptr,
                            &product, &disposition) != 0)
            product = nullptr;
        // The parent handles can go now, since an open registry key does not depend on the handle
        // it was opened through.
        RegCloseKey(company);
    }
    RegCloseKey(software);
    return product;
}

// Creates the section if it is missing, even when the caller only wants to read. The caller closes
// the result.
void* CWin32Registry::GetSectionKey(const wchar_t* section)
{
    DRUMLIN_TRY
    HKEY product = static_cast<HKEY>(GetProductKey());
    if (!product)
        return nullptr;
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(product, section ? section : L"", 0, nullptr, 0, 0x2001F, nullptr, &key, &disposition) != 0)
        key = nullptr;
    RegCloseKey(product);
    return key;
    DRUMLIN_CATCH(CWin32RegistryError, L"Tried to open a section key inside the product in method GetSectionKey()")
}

// Turns a backslash-separated path into an open key. The first part must exactly match one of
// three root names, and empty parts are skipped, so a trailing backslash does no harm. A path of
// just the root returns the predefined key itself, so callers release the result with CloseKey().
void* CWin32Registry::GetLocationKey(const wchar_t* location, bool writable, bool create)
{
    DRUMLIN_TRY
    std::wstring loc = location ? location : L"";
    std::vector<std::wstring> names;
    size_t pos = 0;
    // pos may equal the length after a trailing backslash; substr() then gives an empty name,
    // which is dropped, and the loop ends.
    while (pos <= loc.size()) {
        size_t next = loc.find(L'\\', pos);
        std::wstring name = loc.substr(pos, next == std::wstring::npos ? std::wstring::npos : next - pos);
        if (!name.empty())
            names.push_back(name);
        if (next == std::wstring::npos)
            break;
        pos = next + 1;
    }
    if (names.empty())
        return nullptr;
    HKEY key;
    if (names[0] == L"HKEY_CURRENT_USER")
        key = HKEY_CURRENT_USER;
    else if (names[0] == L"HKEY_LOCAL_MACHINE")
        key = HKEY_LOCAL_MACHINE;
    else if (names[0] == L"HKEY_CLASSES_ROOT")
        key = HKEY_CLASSES_ROOT;
    else
        return nullptr;
    const REGSAM access = writable ? KEY_ALL_ACCESS : KEY_READ;
    for (size_t i = 1; i < names.size(); ++i) {
        HKEY next = nullptr;
        LONG rc = RegOpenKeyExW(key, names[i].c_str(), 0, access, &next);
        if (rc != 0 && writable && create) {
            DWORD disposition = 0;
            rc = RegCreateKeyExW(key, names[i].c_str(), 0, nullptr, 0, access, nullptr, &next, &disposition);
        }
        // In the first pass key is still the predefined root, which is left open; from the second
        // on it is a handle opened by the pass before. Closing it ahead of the rc test releases it
        // on failure as well.
        if (i > 1)
            RegCloseKey(key);
        if (rc != 0)
            return nullptr;
        key = next;
    }
    return key;
    DRUMLIN_CATCH(CWin32RegistryError, L"Attempted to get the reg key handle for location \"%s\" on a Win32 system", location)
}

namespace {
bool IsRootKey(HKEY k) { return k == HKEY_CURRENT_USER || k == HKEY_LOCAL_MACHINE || k == HKEY_CLASSES_ROOT; }
void CloseKey(HKEY k)
{
    if (k && !IsRootKey(k))
        RegCloseKey(k);
}
}  // namespace

// A null name deletes the whole section, a null value deletes one entry, and otherwise the entry
// is added or replaced. The same rules steer both the file and the registry branch.
bool CWin32Registry::SetProperty(const wchar_t* section, const wchar_t* name, const wchar_t* value)
{
    DRUMLIN_TRY
    if (!m_company.GetText()) {
        std::string path = NativePath(m_product.GetText());
        IniFile ini = IniFile::Load(path);
        std::wstring sec = section ? section : L"";
        auto it = ini.sections.begin();
        for (; it != ini.sections.end(); ++it)
            if (IniFile::Same(it->first, sec))
                break;
        if (!name) {
            if (it != ini.sections.end())
                ini.sections.erase(it);
        } else {
            if (it == ini.sections.end()) {
                if (!value)
                    return ini.Save(path);
                ini.sections.push_back({sec, {}});
                // push_back() may move the vector's storage and invalidate the iterator, so it is
                // taken again to point at the new last section.
                it = ini.sections.end() - 1;
            }
            auto& entries = it->second;
            auto kv = entries.begin();
            for (; kv != entries.end(); ++kv)
                if (IniFile::Same(kv->first, name))
                    break;
            if (!value) {
                if (kv != entries.end())
                    entries.erase(kv);
            } else if (kv != entries.end()) {
                kv->second = value;
            } else {
                entries.push_back({name, value});
            }
        }
        return ini.Save(path);
    }
    LONG rc;
    if (name) {
        HKEY key = static_cast<HKEY>(GetSectionKey(section));
        if (!key)
            return false;
        // The size is in bytes and includes the terminator: "abc" is 4 characters, or 16 bytes
        // where wchar_t takes 4.
        if (value)
            rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
        else
            rc = RegDeleteValueW(key, name);
        RegCloseKey(key);
    } else {
        HKEY product = static_cast<HKEY>(GetProductKey());
        if (!product)
            return false;
        rc = RegDeleteKeyW(product, section ? section : L"");
        RegCloseKey(product);
    }
    return rc == 0;
    DRUMLIN_CATCH(CWin32RegistryError, L"Tried to update property %s in section %s in method SetProperty()", name, section)
}

// The two stores report a missing entry differently: the file branch sets out to empty text and
// returns true, while the registry branch returns false and leaves out unchanged.
bool CWin32Registry::GetProperty(const wchar_t* section, const wchar_t* name, CText& out)
{
    DRUMLIN_TRY
    if (!m_company.GetText()) {
        IniFile ini = IniFile::Load(NativePath(m_product.GetText()));
        std::wstring found;
        for (const auto& s : ini.sections)
            if (IniFile::Same(s.first, section ? section : L""))
                for (const auto& kv : s.second)
                    if (name && IniFile::Same(kv.first, name))
                        found = kv.second;
        // Caps a value from the file at 4095 characters; the registry branch has no such limit.
        if (found.size() > 4095)
            found.resize(4095);
        out.SetText(found.c_str());
        return true;
    }
    HKEY key = static_cast<HKEY>(GetSectionKey(section));
    if (!key)
        return false;
    DWORD type = 0, size = 0;
    // Asks only for the size; the second query fetches the data. The buffer has one extra zero
    // element, so the text ends even if it was stored without a terminator.
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, 0);
    if (rc == 0) {
        DWORD bytes = size;
        rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    }
    RegCloseKey(key);
    if (rc != 0)
        return false;
    out.SetText(buffer.data());
    return true;
    DRUMLIN_CATCH(CWin32RegistryError, L"Tried to lookup a property %s in section %s in method GetProperty()", name, section)
}

bool CWin32Registry::SetLocationProperty(const wchar_t* name, const wchar_t* value, bool create, int kind)
{
    DRUMLIN_TRY
    if (!name || !m_location.GetText())
        return false;
    // The path is opened for writing, but missing keys are created only when create is true.
    HKEY key = static_cast<HKEY>(GetLocationKey(m_location.GetText(), true, create));
    if (!key)
        return false;
    // Starts as a failure, so a kind that no branch handles returns false without writing
    // anything.
    LONG rc = -1;
    if (!value) {
        rc = RegDeleteValueW(key, name);
    } else if (kind == 1) {
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t)));
    } else if (kind == 2) {
        DWORD number = static_cast<DWORD>(drumlin::WideToInt(value));
        rc = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    CloseKey(key);
    return rc == 0;
    DRUMLIN_CATCH(CWin32RegistryError, L"Attempted to set property \"%s\" to value \"%s\"", name, value)
}

bool CWin32Registry::GetLocationProperty(const wchar_t* name, CText& out, int* kind)
{
    DRUMLIN_TRY
    if (!name || !m_location.GetText())
        return false;
    // Opened read-only and without creating anything, so a lookup leaves no new keys behind.
    HKEY key = static_cast<HKEY>(GetLocationKey(m_location.GetText(), false, false));
    if (!key)
        return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != 0) {
        CloseKey(key);
        return false;
    }
    // One extra zero character supplies a terminator the stored text may lack.
    std::vector<BYTE> buffer(size + sizeof(wchar_t), 0);
    DWORD bytes = size;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, buffer.data(), &bytes);
    CloseKey(key);
    if (rc != 0)
        return false;
    if (type == REG_SZ) {
        if (kind)
            *kind = 2;
        // The stored text is passed as an argument, not as the format, so a percent sign in it is
        // copied literally.
        out.Format(L"%s", reinterpret_cast<const wchar_t*>(buffer.data()));
        return true;
    }
    // The size is checked before four bytes are copied out, and memcpy avoids relying on the
    // alignment of a byte buffer. The number prints as unsigned, so all bits set gives 4294967295.
    if (type == REG_DWORD && bytes >= sizeof(DWORD)) {
        DWORD number;
        std::memcpy(&number, buffer.data(), sizeof number);
        if (kind)
            *kind = 1;
        out.Format(L"%u", static_cast<unsigned>(number));
        return true;
    }
    return false;
    DRUMLIN_CATCH(CWin32RegistryError, L"Attempted to get property \"%s\" on a Win32 system", name)
}


// ---------------------------------------------------------------------------
// System information.

void CWin32SystemInfo::GetCpuInfo(CText& name, CText& speed)
{
    DRUMLIN_TRY
    CRefPtr<IPlatformFactory> factory = LookupPlatformFactory();
    if (!factory)
        factory = CRefPtr<IPlatformFactory>(CPlatformFactory::GetInstance());
    VALIDATE_POINTER_DRUMLIN(factory.Get());
    CRefPtr<IPlatformRegistry> registry = factory->CreateRegistry();
    VALIDATE_POINTER_DRUMLIN(registry.Get());
    registry->SetLocation(L"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0\\");
    try {
        registry->GetLocationProperty(L"ProcessorNameString", name, nullptr);
        registry->GetLocationProperty(L"~MHz", speed, nullptr);
    } catch (CError* e) {
        // Errors are thrown as heap pointers, so the handler that swallows one must delete it.
        delete e;
        name.SetText(L"unavailable");
        speed.SetText(L"unavailable");
    }
    DRUMLIN_CATCH(CWin32SystemInfoError, L"Attempted to get cpu info for a Win32 system")
}

void CWin32SystemInfo::GetRamInfo(CText& totalPhys, CText& availPhys, CText& totalVirtual, CText& availVirtual)
{
    DRUMLIN_TRY
    struct sysinfo info{};
    ::sysinfo(&info);
    // sysinfo counts memory in blocks of mem_unit bytes. The product is formed in 64 bits before
    // dividing: 2000000 blocks of 4096 bytes give 8000000 KiB.
    auto kib = [&info](unsigned long long v) { return static_cast<unsigned>(v * info.mem_unit / 1024); };
    totalPhys.Format(L"%u", kib(info.totalram));
    availPhys.Format(L"%u", kib(info.freeram + info.bufferram));
    // Virtual memory is reported here as RAM plus swap.
    totalVirtual.Format(L"%u", kib(info.totalram + info.totalswap));
    availVirtual.Format(L"%u", kib(info.freeram + info.bufferram + info.freeswap));
    DRUMLIN_CATCH(CWin32SystemInfoError, L"Attempted to get ram info for a Win32 system")
}

void CWin32SystemInfo::GetHardDiskInfo(CText& freeForCaller, CText& totalFree, const wchar_t* folder)
{
    DRUMLIN_TRY
    struct statvfs st{};
    if (::statvfs(NativePath(folder).c_str(), &st) != 0)
        throw static_cast<CError*>(
            new CWin32SystemInfoError(nullptr, L"Failed to get hard disk info with windows call GetDiskFreeSpaceEx"));
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree below includes them.
    // Both count units of f_frsize, and the casts make the product 64-bit: 2000000 units of 4096
    // bytes are 8192000000 bytes.
    long long callerFree = static_cast<long long>(st.f_bavail) * static_cast<long long>(st.f_frsize);
    long long allFree = static_cast<long long>(st.f_bfree) * static_cast<long long>(st.f_frsize);
    freeForCaller.Format(L"%I64d", callerFree);
    totalFree.Format(L"%I64d", allFree);
    DRUMLIN_CATCH(CWin32SystemInfoError, L"Attempted to get hard disk info on a Win32 system")
}

// Chooses a product name from the major and then the minor number. The platform value matters only
// for 4.0, where 1 means Windows 95 and anything else NT 4.0. A null service pack becomes empty
// text.
void CWin32SystemInfo::FormatOSInfo(CText& out, unsigned major, unsigned minor, unsigned build, unsigned platform,
                                    const wchar_t* sp)
{
    // Windows 95, 98 and ME keep version digits in the upper half of the build number, so only the
    // low 16 bits are shown for them: 0x040A07CE gives 1998.
    unsigned low = build & 0xFFFF;
    if (!sp)
        sp = L"";
    switch (major) {
    case 3:
        if (minor == 51)
            out.Format(L"Windows NT 3.51 | Build %u | %s", build, sp);
        else
            out.Format(L"Windows NT 3.51 (unknown minor version) | Build %u | %s", build, sp);
        return;
    case 4:
        if (minor == 0 && platform == 1)
            out.Format(L"Windows %s | Build %u | %s", L"95", low, sp);
        else if (minor == 0)
            out.Format(L"Windows %s | Build %u | %s", L"NT 4.0", build, sp);
        else if (minor == 10)
            out.Format(L"Windows 98 | Build %u | %s", low, sp);
        else if (minor == 90)
            out.Format(L"Windows ME | Build %u | %s", low, sp);
        else
            out.Format(L"Windows 95/98/ME/NT 4.0 (unknown minor version) | Build %u | %s", build, sp);
        return;
    case 5:
        if (minor == 0)
            out.Format(L"Windows 2000 | Build %u | %s", build, sp);
        else if (minor == 1)
            out.Format(L"Windows XP | Build %u | %s", build, sp);
        else if (minor == 2)
            out.Format(L"Windows 2003 server/XP x64 | Build %u | %s", build, sp);
        else
            out.Format(L"Windows 2k/XP/2003 server (unknown minor version) | Build %u | %s", build, sp);
        return;
    case 6:
        out.Format(L"Windows Vista/Server Longhorn | Build %u | %s", build, sp);
        return;
    // Any major number outside 3 to 6 throws, so callers must be ready for an error instead of a
    // text.
    default: {
        CError* e = new CWin32SystemInfoError(nullptr, nullptr);
        e->SetMessage(L"Unknown Win32 system - %u - (perhaps new version of windows?", major);
        throw e;
    }
    }
}

void CWin32SystemInfo::GetOSInfo(CText& out)
{
    DRUMLIN_TRY
    // The version record of this system: the kernel's release numbers.
    utsname u{};
    unsigned major = 0, minor = 0, build = 0;
    // Scanning stops at the first character that does not fit, so "5.15.0-91-generic" gives 5, 15
    // and 0. If uname() fails, major stays 0 and FormatOSInfo() throws.
    if (::uname(&u) == 0)
        std::sscanf(u.release, "%u.%u.%u", &major, &minor, &build);
    FormatOSInfo(out, major, minor, build, 2, L"");
    DRUMLIN_CATCH(CWin32SystemInfoError, L"Attempted to get OS info for a Win32 system")
}

// Succeeds with the text "0" for both sizes, so a caller that calculates with them must allow for
// zero.
void CWin32SystemInfo::GetPrimaryMonitorInfo(CText& width, CText& height)
{
    DRUMLIN_TRY
    // The library runs headless: there is no screen to measure.
    width.Format(L"%d", 0);
    height.Format(L"%d", 0);
    DRUMLIN_CATCH(CWin32SystemInfoError, L"Attempted to get primary monitor info for a Win32 system")
}
