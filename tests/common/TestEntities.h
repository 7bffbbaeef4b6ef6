// Helpers shared by the container tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/ResourceModule.h"
#include "kernel/ReEntity.h"
#include "platform/dll.h"
#include "platform/text.h"

// An entity that answers any type code, for the type-driven rules.
class TypedEntity : public ReEntity {
public:
    explicit TypedEntity(ObjectType type, const std::wstring& name = {}) : m_Type(type) { SetName(name); }
    ObjectType GetObjectType() const override { return m_Type; }
    bool IsKindOf(ObjectType type) const override { return type == m_Type || ReEntity::IsKindOf(type); }
    ObjectType m_Type;
};

// Path of the resource library the way the add-in forms it.
inline std::wstring ResourceLibraryPath()
{
    return FromUtf8(OMBRIX_BIN_DIR) + L"/lang\\english\\TalvexRes.dll";
}

// Loads the resource library into ModelKeeper once for the whole test run.
class ResourceLibraryEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!s_hResourceDll)
            s_hResourceDll = LoadLibraryW(ResourceLibraryPath().c_str());
        ASSERT_NE(s_hResourceDll, nullptr);
    }
};
