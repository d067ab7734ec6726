// Fuzz target for the writer. The first two bytes of the input choose how the
// rest is split into WriteBytes calls; the rest is the content. Whatever the
// split, the text must equal the text of one call and of the plain
// one-call-per-item writer, and must read back to the content.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "array_source_writer.hpp"
#include "../support/array_text.hpp"
#include "../support/memory_stream.hpp"
#include "../support/reference_writer.hpp"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::uint32_t seed = static_cast<std::uint32_t>(data[0]) << 8 | data[1];
    const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::size_t> splits;
    for (std::size_t sum = 0; sum < content.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t step = (seed >> 16) % 97;  // 0 included: empty calls too
        splits.push_back(step);
        sum += step;
    }

    const std::string whole = arrgen_test::WriteSplit<ArraySourceWriter>("fuzz", content, nullptr, 0);
    const std::string split =
        arrgen_test::WriteSplit<ArraySourceWriter>("fuzz", content, splits.data(), splits.size());
    const std::string reference =
        arrgen_test::WriteSplit<arrgen_test::ReferenceWriter>("fuzz", content, nullptr, 0);
    Check(split == whole);
    Check(whole == reference);

    arrgen_test::ArrayText parsed;
    Check(arrgen_test::ParseArrayText(whole, &parsed).empty());
    Check(parsed.size == static_cast<long long>(content.size()));
    Check(std::string(parsed.bytes.begin(), parsed.bytes.end()) == content);
    return 0;
}
