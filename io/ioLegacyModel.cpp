// The legacy model file: a magic line, the saved view, the kernel model and
// the model property section (names and tree), all in one file.
#include "io/ioFileReadWrite.h"

#include <memory>
#include <vector>

#include "common/ResourceModule.h"
#include "common/TalvexModel.h"
#include "kernel/ReArchive.h"
#include "kernel/ReAux.h"

namespace {

const wchar_t kMagicV10[] = L"####LOXA MODEL#### V1.0";
const wchar_t kMagicV11[] = L"####LOXA MODEL#### V1.1";

// The model bytes are read ahead from the file at most this far at a time.
constexpr ULONGLONG kMaxModelBytes = 1ull << 33;

// Reads the file's parts into `model`; 0 at the first part that fails.
// `version10` receives whether the file is of the first layout.
int ReadLegacyModel(const wchar_t* path, CTalvexModel& model, bool& version10)
{
    CStdioFile file;
    if (!path || !file.Open(path, CFile::modeRead | CFile::shareDenyWrite | CFile::typeBinary))
        return 0;
    std::wstring magic;
    if (!file.ReadString(magic))
        return 0;
    version10 = magic.find(kMagicV10) != std::wstring::npos;
    if (!version10 && magic.find(kMagicV11) == std::wstring::npos)
        return 0;
    model.LoadViewXFormInfo(file);

    // The kernel model: an archive that knows its own end.
    const ULONGLONG start = file.GetPosition(), length = file.GetLength();
    if (length <= start || length - start > kMaxModelBytes)
        return 0;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length - start));
    if (file.Read(bytes.data(), static_cast<UINT>(bytes.size())) != bytes.size())
        return 0;
    ReArchiveReader reader(std::move(bytes));
    if (!model.m_Model.Load(reader))
        return 0;
    file.Seek(static_cast<LONGLONG>(start + reader.Position()), CFile::begin);

    model.m_ModelProperty.mgConstructNameTable(model.m_Model);
    if (!model.m_ModelProperty.Load(file))
        return 0;
    return 1;
}

}  // namespace

int ioFileReadWrite_c::LoadLegacyModelFile(const wchar_t* path)
{
    if (!m_pModel)
        return 0;
    // The whole file is read once aside first: a damaged file leaves the
    // part's model as it was.
    bool version10 = false;
    {
        CTalvexModel trial;
        if (!ReadLegacyModel(path, trial, version10))
            return 0;
    }
    m_pModel->CleanUp();
    if (!ReadLegacyModel(path, *m_pModel, version10))
        return 0;  // the file changed between the two reads
    if (version10) {
        ReDatumGeo& datums = m_pModel->m_Model.GetDatumGeo();
        const unsigned planeNames[3] = {5, 6, 7}, axisNames[3] = {247, 248, 249};
        for (int i = 0; i < 3; ++i) {
            datums.GetDatumPlane(i)->SetName(mgLoadResourceString(planeNames[i]));
            datums.GetDatumAxis(i)->SetName(mgLoadResourceString(axisNames[i]));
        }
        datums.UpdateDatumGeo(m_pModel->m_Model.GetEntitiesBox());
        m_pModel->m_Model.CalculateBox();
    }
    RebuildHostFeatures(m_pModel->m_ModelProperty.m_ModelTree.mgGetRootNode(), 0);
    return 1;
}

void ioFileReadWrite_c::RebuildHostFeatures(mgTreeNode_s*, int) {}
