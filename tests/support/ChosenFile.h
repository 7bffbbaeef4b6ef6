// A file chooser answered as the user would: while a ChosenFile lives,
// every open or save dialog returns its path; the other handlers stay.
#pragma once

#include <platform/ui.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace test_support {

class ChosenFile {
public:
    explicit ChosenFile(const std::filesystem::path& path)
    {
        m_Previous = platform::SetUiHandlers({});
        platform::UiHandlers handlers = m_Previous;
        handlers.chooseFile = [file = path.wstring()](const platform::FileDialogRequest&) -> std::optional<std::wstring> {
            return file;
        };
        platform::SetUiHandlers(std::move(handlers));
    }
    ~ChosenFile() { platform::SetUiHandlers(std::move(m_Previous)); }
    ChosenFile(const ChosenFile&) = delete;
    ChosenFile& operator=(const ChosenFile&) = delete;

private:
    platform::UiHandlers m_Previous;
};

// A file's bytes as text; empty when it cannot be read.
inline std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace test_support
