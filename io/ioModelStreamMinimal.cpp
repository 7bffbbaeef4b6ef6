/*
 * Saving serialises the whole model in memory before the stream is touched; loading reads the
 * whole stream into memory and parses it into a temporary model. Only after that parse succeeds is
 * the caller's model emptied and the entities moved over. Both directions share the header layout:
 * four magic bytes, then a 32-bit version.
 */
#include "io/ioModelStreamMinimal.h"

#include "common/TalvexModel.h"
#include "kernel/ReArchive.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr char kMagic[4] = {'T', 'V', 'X', 'S'};

bool ReadAll(IStream* stream, std::vector<std::uint8_t>& bytes)
{
    LARGE_INTEGER start{};
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
        return false;
    std::uint8_t buffer[65536];
    for (;;) {
        ULONG got = 0;
        const HRESULT hr = stream->Read(buffer, sizeof buffer, &got);
        if (FAILED(hr))
            return false;
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A short read marks the end; a stream of exactly 65536 bytes takes a second read that
        // yields 0.
        if (got < sizeof buffer)
            return true;
    }
}

} // namespace

int ioSaveModelToStream(IStream* stream, const CTalvexModel& model)
{
    if (!stream)
        return 0;
    ReArchiveWriter ar;
    ar.WriteBytes(kMagic, sizeof kMagic);
    ar.Write<std::uint32_t>(kModelStreamVersion);
    if (!model.m_Model.Save(ar))
        return 0;
    LARGE_INTEGER start{};
    ULARGE_INTEGER size{};
    // Truncating to zero first keeps a longer earlier model from leaving its tail behind the new
    // data.
    if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)) || FAILED(stream->SetSize(size)))
        return 0;
    const auto& bytes = ar.Buffer();
    size_t done = 0;
    while (done < bytes.size()) {
        const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size() - done, 1u << 30));
        ULONG written = 0;
        // A successful write of zero bytes counts as failure, otherwise this loop would never end.
        if (FAILED(stream->Write(bytes.data() + done, chunk, &written)) || written == 0)
            return 0;
        done += written;
    }
    return 1;
}

int ioLoadModelFromStream(IStream* stream, CTalvexModel& model)
{
    std::vector<std::uint8_t> bytes;
    if (!stream || !ReadAll(stream, bytes) || bytes.size() < sizeof kMagic + 4 ||
        std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return IO_STREAM_UNREADABLE;
    ReArchiveReader ar(std::move(bytes));
    char magic[4];
    ar.ReadBytes(magic, sizeof magic);
    const auto version = ar.Read<std::uint32_t>();
    // With the current version at 1, only 1 passes.
    if (!ar.Ok() || version == 0 || version > kModelStreamVersion)
        return IO_STREAM_UNREADABLE;

    // Read into a model of its own first, so a damaged stream leaves the
    // part's model as it was.
    ReModel loaded;
    if (!loaded.Load(ar) || !ar.Ok())
        return IO_STREAM_UNREADABLE;

    model.CleanUp();
    std::vector<ReEntity*> entities;
    // Pointers are gathered before any removal, since removing while indexing could skip entities.
    for (int i = 0; i < loaded.GetNumOfEntities(); ++i)
        entities.push_back(loaded.GetEntityAt(i));
    for (ReEntity* e : entities)
        loaded.RemoveEntity(e);
    for (ReEntity* e : entities)
        model.m_Model.AddEntity(e);
    model.m_Model.GetDatumGeo() = loaded.GetDatumGeo();
    // The name table is built from the entities, so they must already be in the model.
    model.m_ModelProperty.mgConstructNameTable(model.m_Model);
    model.m_Model.CalculateBoxForAddIn();
    return IO_STREAM_OK;
}
