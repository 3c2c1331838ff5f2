// Long texts for tests: a piece said over and over.
#pragma once

#include <string>

namespace qorvtest {

// `piece`, `count` times over.
inline std::string Repeated(const std::string& piece, size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        text += piece;
    return text;
}

}  // namespace qorvtest
