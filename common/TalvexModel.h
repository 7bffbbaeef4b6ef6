// CTalvexModel: the entity container of one part document.  It holds the
// kernel model, the names, groups and tree of its entities, the temporary
// preview objects of the open page and the saved view transform.
#pragma once

#include <list>
#include <string>

#include "common/mgModelProperty.h"
#include "common/utFlag.h"
#include "kernel/ReMatrix.h"
#include "kernel/ReModel.h"

class CStdioFile;

class CTalvexModel {
public:
    CTalvexModel();
    CTalvexModel(const CTalvexModel&) = delete;
    CTalvexModel& operator=(const CTalvexModel&) = delete;
    // Empties the recycle bin; the temporary objects stay the callers'.
    virtual ~CTalvexModel();
    // Whether an address is a model container alive in this process: what a
    // caller hands over as a model is checked before it is used as one.
    static bool IsLiveModel(const void* address);

    // Puts one entity into the model, the name table and the tree; the
    // container owns it from then on.
    void AddEntityIntoModel(ReEntity* entity, const std::wstring& name, const std::wstring& groupName,
                            int normalOutward, int updateBox);
    // Puts several entities into the model under a new group; returns the
    // group's registered name, or an empty string when no group was made.
    std::wstring AddEntityGroupIntoModel(std::list<ReEntity*>& entities, const std::wstring& groupName,
                                         const std::wstring& parentGroupName, int groupFlag);
    // Takes the entity (with the members of its node) out of the tree, the
    // names and the model; deletes through the recycle bin what the switches
    // ask for.  Only entities the model held are ever deleted.
    void RemoveEntityFromModel(ReEntity* entity, int toRecycleBin, bool alsoSelf);
    void RemoveEntitiesFromModel(ReEntity* entity);
    // Empties the named group and deletes its non-group members; the group stays.
    void RemoveAllSubEntitiesFromModel(const std::wstring& groupName);

    // Marks the object temporary and appends it to the preview list.
    void AddTemporaryObject(ReObject* object);
    // 1 when the object was listed (its first listing is removed), else 0.
    int RemoveTemporaryObject(ReObject* object);
    // Empties the list; with the switch set, deletes every listed object
    // first (each once, and none that the model holds).
    void RemoveAllTempObjects(int deleteObjects);

    // Reads the view transform of a legacy model file, then drops the rest of the line.
    int LoadViewXFormInfo(CStdioFile& file);
    // Empties model, names, groups and tree; temporary objects and markers stay.
    void CleanUp();
    // Loads the resource library once; later calls do nothing.
    void SetResourceDll(const std::wstring& path);

    std::list<ReEntity*> m_RecycleBin;
    ReModel m_Model;
    // While a hold lasts, removals leave the model's box as it was (it can
    // only be too large) and the last release computes it once: a batch of
    // removals costs one pass over the model rather than one each.
    void HoldModelBox() { ++m_nBoxHolds; }
    void ReleaseModelBox();

    mgModelProperty_c m_ModelProperty;
    std::list<ReObject*> m_TempObjects;
    std::list<utFlag_c> m_FlagList;
    ReXform m_ViewXForm;

protected:
    // Deletes the entity at once, through the bin.
    void SendEntityToRecycleBin(ReEntity* entity);
    void EmptyRecycleBin();

private:
    // Takes the entity out of the kernel model; true when the model held it.
    bool TakeFromModel(ReEntity* entity);
    void RecomputeModelBox();
    // After a removal: the box computed again, or left stale under a hold.
    void BoxAfterRemoval();
    void GrowModelBox(const ReEntity& entity);

    // Whether the model's box is the union of its entities' boxes as last
    // computed here, so that an added entity can just widen it.
    bool m_bBoxCurrent = false;
    int m_nBoxHolds = 0;
};
