#include "json_reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using nlohmann::json;

// Reads documents made of objects, arrays, strings of printable ASCII without escapes,
// integers of up to 18 digits, true, false and null, nested no deeper than kMaxDepth.
// Anything else is left to nlohmann::json::parse, whose values and errors are the reference.
class PlainReader {
public:
    PlainReader(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    // False when the text is not such a document (or not JSON).
    bool Document(json& out) {
        SkipSpace();
        if (!Value(out, 0))
            return false;
        SkipSpace();
        return m_p == m_end;
    }

private:
    static constexpr int kMaxDepth = 64;
    static constexpr ptrdiff_t kMaxDigits = 18;  // every such integer fits 64 bits

    void SkipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    bool Take(char c) {
        SkipSpace();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    bool Value(json& out, int depth) {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '{': return depth < kMaxDepth && Object(out, depth + 1);
        case '[': return depth < kMaxDepth && Array(out, depth + 1);
        case '"': {
            std::string text;
            if (!String(text))
                return false;
            out = std::move(text);
            return true;
        }
        case 't': return Literal("true", true, out);
        case 'f': return Literal("false", false, out);
        case 'n': return Literal("null", nullptr, out);
        default: return Integer(out);
        }
    }

    bool Object(json& out, int depth) {
        ++m_p;
        out = json::object();
        if (Take('}'))
            return true;
        do {
            std::string key;
            json value;
            SkipSpace();
            if (m_p == m_end || *m_p != '"' || !String(key) || !Take(':'))
                return false;
            SkipSpace();
            if (!Value(value, depth))
                return false;
            out[key] = std::move(value);  // a repeated key keeps its last value
        } while (Take(','));
        return Take('}');
    }

    bool Array(json& out, int depth) {
        ++m_p;
        out = json::array();
        if (Take(']'))
            return true;
        do {
            json value;
            SkipSpace();
            if (!Value(value, depth))
                return false;
            out.push_back(std::move(value));
        } while (Take(','));
        return Take(']');
    }

    bool String(std::string& out) {
        const char* start = ++m_p;
        m_p = SkipPlain(m_p, m_end);
        if (m_p == m_end || *m_p != '"')
            return false;
        out.assign(start, m_p++);
        return true;
    }

    // The first byte from `p` on that a plain string does not hold: the closing quote, a
    // backslash, a control character or a byte outside ASCII. Eight bytes at a time.
    static const char* SkipPlain(const char* p, const char* end) {
        constexpr uint64_t kOnes = 0x0101010101010101;
        constexpr uint64_t kHigh = 0x8080808080808080;
        const auto has = [](uint64_t word, uint8_t byte) {
            const uint64_t x = word ^ (kOnes * byte);
            return (x - kOnes) & ~x;  // the top bit of a zero byte set
        };
        for (; end - p >= 8; p += 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const uint64_t below = (word - kOnes * 0x20) & ~word;  // a byte under 0x20
            if ((word | below | has(word, '"') | has(word, '\\')) & kHigh)
                break;
        }
        for (; p != end; ++p) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                break;
        }
        return p;
    }

    template <typename T>
    bool Literal(const char* word, T value, json& out) {
        for (const char* w = word; *w != '\0'; ++w, ++m_p) {
            if (m_p == m_end || *m_p != *w)
                return false;
        }
        out = value;
        return true;
    }

    // nlohmann keeps a non-negative integer as unsigned and a negative one as signed.
    bool Integer(json& out) {
        const char* start = m_p;
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        const char* digits = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        const ptrdiff_t count = m_p - digits;
        if (count == 0 || count > kMaxDigits || (*digits == '0' && count > 1))
            return false;
        if (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E'))
            return false;
        int64_t value = 0;
        std::from_chars(start, m_p, value);
        if (negative)
            out = value;
        else
            out = static_cast<uint64_t>(value);
        return true;
    }

    const char* m_p;
    const char* m_end;
};

}  // namespace

json ReadJson(const char* begin, const char* end) {
    json document;
    if (PlainReader(begin, end).Document(document))
        return document;
    return json::parse(begin, end);
}
