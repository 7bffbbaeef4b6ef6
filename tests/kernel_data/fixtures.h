// Sample entities of every kind with distinctive, non-default contents.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/GeoKernel.h"

namespace kd {

struct Sample {
    std::string name;
    std::unique_ptr<ReObject> object;
    std::function<void(const ReObject&)> check;  // spot checks after a round trip
};

struct KindCase {
    const char* name;
    std::unique_ptr<ReObject> obj;
    std::vector<ObjectType> yes;
    std::vector<ObjectType> no;
};

// Gives the entity's common fields distinctive values.
void Decorate(ReEntity& e, const wchar_t* name);

std::vector<Sample> MakeSampleEntities();
std::vector<KindCase> MoreKindCases();
// Samples of the entity kinds declared beyond the basic headers.
void AddMoreSamples(std::vector<Sample>& out);

}  // namespace kd
