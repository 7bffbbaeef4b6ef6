// TalvexRes: string table of the add-in, one library per language.
#include "talvexres/TalvexRes.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include "StringTable.h"

namespace {

// Blocks in their stored layout, built once from the sorted table.
class StringBlocks {
public:
    StringBlocks()
    {
        for (unsigned i = 0; i < talvexres::kStringCount; ++i) {
            const auto& entry = talvexres::kStringTable[i];
            // The same split as FindString uses: id 35 goes to block 3, entry 3.
            auto& texts = m_texts[entry.id / 16 + 1];
            texts[entry.id % 16] = entry.text;
        }
        for (const auto& [blockId, texts] : m_texts) {
            std::vector<char16_t>& units = m_blocks[blockId];
            // Runs over all 16 entries; an id without a string is an empty text and adds just a
            // zero length, which keeps later entries in their place.
            for (const std::u16string& text : texts) {
                units.push_back(static_cast<char16_t>(text.size()));
                units.insert(units.end(), text.begin(), text.end());
            }
        }
    }

    // The pointer stays valid because the blocks are not changed after construction.
    const std::vector<char16_t>* Find(unsigned blockId) const
    {
        auto it = m_blocks.find(blockId);
        return it == m_blocks.end() ? nullptr : &it->second;
    }

private:
    std::map<unsigned, std::array<std::u16string, 16>> m_texts;
    std::map<unsigned, std::vector<char16_t>> m_blocks;
};

const StringBlocks& Blocks()
{
    // Built on the first call, which C++ guards against concurrent callers, and kept until exit,
    // so block pointers handed out remain usable until then.
    static const StringBlocks blocks;
    return blocks;
}

} // namespace

extern "C" const wchar_t* TalvexResLanguage() { return L"english"; }

extern "C" const char16_t* TalvexResStringBlock(unsigned blockId, unsigned* unitCount)
{
    const std::vector<char16_t>* block = Blocks().Find(blockId);
    // The count is optional for the caller; an unknown block reports 0.
    if (unitCount)
        *unitCount = block ? static_cast<unsigned>(block->size()) : 0;
    return block ? block->data() : nullptr;
}
