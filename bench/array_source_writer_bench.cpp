// Throughput of the writer, in input bytes per second, into a null sink,
// beside the plain writer that makes one formatted call per item. Run:
//   build/bench/array_source_writer_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "array_source_writer.hpp"
#include "../tests/support/reference_writer.hpp"

namespace {

const std::string& Input() {
    static const std::string bytes = [] {
        std::mt19937 random(1);
        std::string b(8 << 20, '\0');
        for (char& c : b) c = static_cast<char>(random() & 0xFF);
        return b;
    }();
    return bytes;
}

// Writes the whole input in 8192-byte chunks, as the tool reads it.
template <typename Writer>
void Convert(benchmark::State& state) {
    const std::string& bytes = Input();
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    std::setvbuf(sink, nullptr, _IOFBF, 64 * 1024);
    for (auto _ : state) {
        Writer writer;
        writer.BeginArray(sink, "bench", static_cast<std::int32_t>(bytes.size()));
        for (std::size_t at = 0; at < bytes.size(); at += 8192) writer.WriteBytes(data + at, 8192);
        std::fflush(sink);
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

void TableWriter(benchmark::State& state) { Convert<ArraySourceWriter>(state); }
void PrintfPerItemReference(benchmark::State& state) { Convert<arrgen_test::ReferenceWriter>(state); }

BENCHMARK(TableWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(PrintfPerItemReference)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
