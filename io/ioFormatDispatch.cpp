/*
 * Picks a reader or writer by extension and moves state between the file object and a short-lived
 * import context. For a read, the model, unit factor and texture path go in; entities, the binary
 * flag, messages and the file's unit come back.
 */
#include "io/ioFormatDispatch.h"

#include "io/io3dsFile.h"
#include "io/ioFileBuffer.h"
#include "io/ioFileReadWrite.h"
#include "io/ioIgesFile.h"
#include "io/ioObjFile.h"
#include "io/ioPlyFile.h"
#include "io/ioVdaFile.h"
#include "io/ioVrmlFile.h"

int ReadFormatFile(ioFileReadWrite_c& io, const std::wstring& path)
{
    const std::wstring ext = ioLowerExtension(path);
    int (*reader)(ioImportContext&, const std::wstring&) = nullptr;
    if (ext == L".stl") reader = ReadStlFile;
    else if (ext == L".ply" || ext == L".ply2") reader = ReadPlyFile;
    else if (ext == L".obj") reader = ReadObjFile;
    else if (ext == L".3ds") reader = Read3dsFile;
    else if (ext == L".wrl") reader = ReadVrmlFile;
    else if (ext == L".igs") reader = ReadIgesFile;
    else if (ext == L".vda") reader = ReadVdaFile;
    // Leaves before anything in io has been touched.
    if (reader == nullptr) return -1;

    ioImportContext ctx(io.m_bProgressByFilePos, io.m_nProgress);
    ctx.m_pModel = io.m_pModel;
    ctx.m_dUnitFactor = io.m_dUnitFactor;
    ctx.m_strTexturePath = io.m_strTexturePath;
    const int result = reader(ctx, path);
    // Copied back whatever the result is, behind the entities of earlier reads.
    io.m_vecEntities.insert(io.m_vecEntities.end(), ctx.m_vecEntities.begin(), ctx.m_vecEntities.end());
    io.m_bBinaryFile = ctx.m_bBinaryFile;
    if (ctx.m_bHasMessage) {
        if (!io.m_strMessage.empty()) io.m_strMessage += L"\n";
        io.m_strMessage += ctx.m_strMessage;
        io.m_bHasMessage = 1;
    }
    // A negative unit means none was found, so the object keeps its own factor.
    if (ctx.m_nFileUnit >= 0) {
        io.m_dUnitFactor = ctx.m_dUnitFactor;
        io.m_nFileUnit = ctx.m_nFileUnit;
    }
    return result;
}

int WriteFormatFile(ioFileReadWrite_c& io, const std::wstring& path, double factor, ioExportResult& result)
{
    // Without a model the answer is the same -1 as for an unknown extension.
    if (io.m_pModel == nullptr) return -1;
    CTalvexModel& model = *io.m_pModel;
    const std::wstring ext = ioLowerExtension(path);
    if (ext == L".stl") return WriteStlFile(model, factor, path, result);
    if (ext == L".xyz") return WriteXyzFile(model, factor, path, result);
    // These two results are reduced to 1 or 0; the other writers' values pass through.
    if (ext == L".obj") return WriteObjFile(model, factor, path, result) ? 1 : 0;
    if (ext == L".3ds") return Write3dsFile(model, factor, path, result) ? 1 : 0;
    if (ext == L".wrl") return WriteVrmlFile(model, factor, path, result);
    return -1;
}
