#include "fixtures.h"

namespace kd {

void AddMoreSamples(std::vector<Sample>&) {}

std::vector<KindCase> MoreKindCases()
{
    return {};
}

}  // namespace kd
