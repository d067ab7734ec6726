// Test support: a strict reader of the text arrgen writes. It accepts exactly
// the layout the tool promises (size line, declaration opening, twelve items
// a line indented by four blanks, "\r\n" line ends, the closing " };") and
// gives back the name, the stated size and the bytes.
#ifndef ARRGEN_TESTS_ARRAY_TEXT_HPP
#define ARRGEN_TESTS_ARRAY_TEXT_HPP

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace arrgen_test {

struct ArrayText {
    std::string name;
    long long size = -1;
    std::vector<unsigned char> bytes;
};

// Returns an empty string when `text` is well formed, else what is wrong.
inline std::string ParseArrayText(const std::string& text, ArrayText* out) {
    const std::string define = "#define ";
    if (text.compare(0, define.size(), define) != 0) return "no #define at the start";
    const std::size_t sizeAt = text.find("_SIZE ", define.size());
    if (sizeAt == std::string::npos) return "no _SIZE";
    out->name = text.substr(define.size(), sizeAt - define.size());
    std::size_t pos = sizeAt + 6;
    const std::size_t eol = text.find("\r\n", pos);
    if (eol == std::string::npos || eol == pos) return "size line not ended";
    const std::string digits = text.substr(pos, eol - pos);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return "size is not decimal";
    if (digits.size() > 1 && digits[0] == '0') return "size has a leading zero";
    out->size = std::stoll(digits);
    pos = eol + 2;

    const std::string opening = "unsigned char " + out->name + "[] = {\r\n    ";
    if (text.compare(pos, opening.size(), opening) != 0) return "bad declaration opening";
    pos += opening.size();

    static const char hex[] = "0123456789ABCDEF";
    auto hexValue = [](char c) -> int {
        for (int i = 0; i < 16; ++i)
            if (hex[i] == c) return i;
        return -1;
    };
    out->bytes.clear();
    for (;;) {
        if (text.compare(pos, 2, "0x") != 0 || pos + 4 > text.size()) return "item without 0x at " + std::to_string(pos);
        const int hi = hexValue(text[pos + 2]);
        const int lo = hexValue(text[pos + 3]);
        if (hi < 0 || lo < 0) return "item is not two upper-case hex digits at " + std::to_string(pos);
        out->bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
        pos += 4;
        if (text.compare(pos, std::string::npos, " };\r\n") == 0) break;
        if (text.compare(pos, 2, ", ") != 0) return "item not followed by \", \" at " + std::to_string(pos);
        pos += 2;
        if (out->bytes.size() % 12 == 0) {
            if (text.compare(pos, 6, "\r\n    ") != 0) return "no line break after twelve items at " + std::to_string(pos);
            pos += 6;
        }
    }
    const std::size_t expectedItems = out->size == 0 ? 1 : static_cast<std::size_t>(out->size);
    if (out->bytes.size() != expectedItems) return "item count differs from the size line";
    if (out->size == 0) out->bytes.clear();  // the lone 0x00 of an empty input
    return "";
}

}  // namespace arrgen_test

#endif
