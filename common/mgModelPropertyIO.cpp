// The "$Model Property" section: the entity tree as text records.
//
// Section: the begin line; the root's record; then, for every other node in
// pre-order, its parent's record followed by its own; the end line.  A record
// is the entity's name and a line end, the node type as four raw bytes
// (32-bit little-endian), and a line end.
#include <cstdint>
#include <list>

#include "common/mgModelProperty.h"
#include "kernel/ReAux.h"
#include "platform/mfc.h"

namespace {

const wchar_t kSectionBegin[] = L"$Model Property Begin";
const wchar_t kSectionEnd[] = L"$Model Property End";

bool HasMarker(const std::wstring& line, const wchar_t* marker)
{
    return line.find(marker) != std::wstring::npos;
}

void WriteType(CStdioFile& file, int type)
{
    const auto value = static_cast<std::uint32_t>(type);
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    file.Write(bytes, 4);
}

// One record: name line, four type bytes, the rest of that line.  False when
// the file ends inside the record.
bool ReadRecord(CStdioFile& file, std::wstring& name, int& type, bool nameAlreadyRead = false)
{
    if (!nameAlreadyRead && !file.ReadString(name))
        return false;
    unsigned char bytes[4] = {};
    if (file.Read(bytes, 4) != 4)
        return false;
    type = static_cast<int>(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                            static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
    std::wstring rest;
    return file.ReadString(rest);
}

} // namespace

void mgModelTree_c::SaveNode(const mgTreeNode_s* node, CStdioFile& file) const
{
    if (!node)
        return;
    file.WriteString(node->pEntity ? node->pEntity->GetName() : std::wstring());
    file.WriteString(L"\n");
    WriteType(file, node->nType);
    file.WriteString(L"\n");
}

void mgModelProperty_c::Save(CStdioFile& file)
{
    file.WriteString(kSectionBegin);
    file.WriteString(L"\n");
    if (mgTreeNode_s* root = m_ModelTree.mgGetRootNode()) {
        m_ModelTree.SaveNode(root, file);
        std::list<mgTreeNode_s*> nodes;
        m_ModelTree.mgGetAllSubNodes(root, nodes);
        for (const mgTreeNode_s* node : nodes) {
            m_ModelTree.SaveNode(node->pParent, file);
            m_ModelTree.SaveNode(node, file);
        }
    }
    file.WriteString(kSectionEnd);
    file.WriteString(L"\n");
}

int mgModelProperty_c::Load(CStdioFile& file)
{
    std::wstring line;
    if (!file.ReadString(line) || !HasMarker(line, kSectionBegin))
        return 0;

    std::wstring name;
    int type = 0;
    if (!file.ReadString(name))
        return 0;
    if (HasMarker(name, kSectionEnd))
        return 1;  // a section saved from an empty tree
    if (!ReadRecord(file, name, type, true))
        return 0;
    mgNodeInfo_s rootInfo;
    rootInfo.pEntity = mgGetEntity(name);
    rootInfo.nType = type;
    m_ModelTree.mgInsertNode(rootInfo, nullptr);

    // A file that ends before the end line is reported as a failure; the
    // records read so far stay in the tree.
    if (!file.ReadString(line))
        return 0;
    while (!HasMarker(line, kSectionEnd)) {
        int parentType = 0;
        if (!ReadRecord(file, line, parentType, true))
            return 0;
        // A parent that is not in the tree stands for the root.
        mgTreeNode_s* parent = mgGetNode(mgGetEntity(line));
        if (!parent)
            parent = m_ModelTree.mgGetRootNode();

        if (!ReadRecord(file, name, type))
            return 0;
        ReEntity* entity = mgGetEntity(name);
        if (!entity && (type & 3) != 0) {
            entity = new ReEntity;
            entity->SetName(name);
            AddGroup(entity);
            Register(name, entity);
        }
        // A record naming nothing the model has, and no group, gets no node:
        // a node must always stand for an entity.
        const bool standardPlane = entity && entity->GetObjectType() == OT_AUXPLANE &&
                                   static_cast<ReAuxPlane*>(entity)->IsStandard();
        if (entity && !standardPlane) {
            mgNodeInfo_s info;
            info.pEntity = entity;
            info.nType = type;
            m_ModelTree.mgInsertNode(info, parent);
        }
        if (!file.ReadString(line))
            return 0;
    }
    return 1;
}
