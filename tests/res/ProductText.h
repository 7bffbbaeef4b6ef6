// Tells a text that reads as the product's own English from the forms a
// string table takes while it is only sketched: "Title: <role>",
// "Question: <role>Text: <role>!", a text that repeats its resource name.
#pragma once

#include <cwctype>
#include <string>

namespace product_text {

// The labels a sketched entry puts before the role it stands for.
inline const wchar_t* const kSketchLabels[] = {
    L"Title:", L"Text:", L"Question:", L"Caption:", L"Tip:", L"Label:", L"Message:", L"Heading:",
    L"Name:", L"Status text:", L"Progress title:",
};

// "kIdsUnitMillimetre" -> "unit millimetre".
inline std::wstring NameWords(const std::string& name)
{
    std::string bare = name.rfind("kIds", 0) == 0 ? name.substr(4) : name;
    std::wstring words;
    for (char c : bare) {
        if (std::isupper(static_cast<unsigned char>(c)) && !words.empty())
            words.push_back(L' ');
        words.push_back(static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(c))));
    }
    return words;
}

inline std::wstring Folded(const std::wstring& text)
{
    std::wstring folded;
    for (wchar_t c : text)
        if (std::iswalnum(static_cast<wint_t>(c)) || c == L' ')
            folded.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    return folded;
}

// Why `text` is not product text, or empty when it is.  `name` is the
// resource name of the string, when known.
inline std::string Fault(const std::wstring& text, const std::string& name = {})
{
    if (text.empty())
        return "empty";
    if (text.find_first_not_of(L" \t\r\n") == std::wstring::npos)
        return "blank";
    for (const wchar_t* label : kSketchLabels) {
        for (size_t at = text.find(label); at != std::wstring::npos; at = text.find(label, at + 1))
            if (at == 0 || !std::iswalpha(static_cast<wint_t>(text[at - 1])))
                return "sketch label";
    }
    if (text.find(L"kIds") != std::wstring::npos || text.find(L"IDS_") != std::wstring::npos)
        return "resource name in the text";
    if (!name.empty()) {
        const std::wstring words = NameWords(name);
        if (Folded(text) == words || Folded(text) == Folded(std::wstring(name.begin(), name.end())))
            return "text repeats its resource name";
    }
    if (text.find(L"  ") != std::wstring::npos)
        return "double blank";
    return {};
}

} // namespace product_text
