// Reading the view transform stored in a legacy model file.
#include <cstdint>
#include <vector>

#include "common/TalvexModel.h"
#include "kernel/ReArchive.h"
#include "platform/mfc.h"

namespace {

// A stored transform is a few hundred bytes; this bounds what is read ahead.
constexpr ULONGLONG kTransformReadAhead = 4096;

} // namespace

int CTalvexModel::LoadViewXFormInfo(CStdioFile& file)
{
    const ULONGLONG start = file.GetPosition();
    const ULONGLONG length = file.GetLength();
    const ULONGLONG available = length > start ? length - start : 0;
    std::vector<std::uint8_t> bytes(static_cast<size_t>(available < kTransformReadAhead ? available : kTransformReadAhead));
    const UINT got = bytes.empty() ? 0 : file.Read(bytes.data(), static_cast<UINT>(bytes.size()));
    bytes.resize(got);

    ReArchiveReader reader(std::move(bytes));
    ReXform xform;
    const bool loaded = xform.Load(reader) != 0;
    // Continue right after the transform, or where it should have started;
    // either way the rest of that line is dropped.
    file.Seek(static_cast<LONGLONG>(start + (loaded ? reader.Position() : 0)), CFile::begin);
    std::wstring rest;
    file.ReadString(rest);
    if (!loaded)
        return 0;  // the transform is left as it was
    m_ViewXForm = xform;
    return 1;
}
