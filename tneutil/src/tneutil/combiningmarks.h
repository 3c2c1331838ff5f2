// The marks that a font draws on the character before them (accents, enclosing circles): a
// long run of them stacks over the lines around it, so the showable-text rule escapes a run
// longer than kMaxCombiningRun.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tneutil {

// The longest run of combining marks shown as it is; a text needs no more on one character.
constexpr size_t kMaxCombiningRun = 4;

// Whether the code point `c` is a nonspacing or an enclosing mark.
bool IsCombiningMark(uint32_t c);

}  // namespace tneutil
