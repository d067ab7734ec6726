// Test support: a stdio stream that collects what is written to it.
#ifndef ARRGEN_TESTS_MEMORY_STREAM_HPP
#define ARRGEN_TESTS_MEMORY_STREAM_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <process.h>
#endif

namespace arrgen_test {

#ifndef _WIN32
class MemoryStream {
public:
    MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
    ~MemoryStream() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(data_);
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* get() const { return stream_; }

    std::string Text() {
        std::fflush(stream_);
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};
#else
// No memory streams here: a binary file of its own in the current directory.
class MemoryStream {
public:
    MemoryStream() {
        static unsigned counter = 0;
        name_ = "memory-stream-" + std::to_string(_getpid()) + "-" + std::to_string(++counter) + ".tmp";
        if (fopen_s(&stream_, name_.c_str(), "w+b") != 0) stream_ = nullptr;
    }
    ~MemoryStream() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::remove(name_.c_str());
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    std::FILE* get() const { return stream_; }

    std::string Text() {
        std::fflush(stream_);
        std::string text;
        std::rewind(stream_);
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, stream_)) > 0) text.append(buffer, got);
        std::fseek(stream_, 0, SEEK_END);
        return text;
    }

private:
    std::string name_;
    std::FILE* stream_ = nullptr;
};
#endif

// Runs one writer over `bytes`, split into calls of the given lengths (the
// rest in one last call), and returns the text.
template <typename Writer>
std::string WriteSplit(const char* name, const std::string& bytes, const std::size_t* splits, std::size_t splitCount) {
    MemoryStream stream;
    Writer writer;
    writer.BeginArray(stream.get(), name, static_cast<std::int32_t>(bytes.size()));
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    for (std::size_t i = 0; i < splitCount && at < bytes.size(); ++i) {
        const std::size_t n = splits[i] < bytes.size() - at ? splits[i] : bytes.size() - at;
        writer.WriteBytes(data + at, n);
        at += n;
    }
    writer.WriteBytes(data + at, bytes.size() - at);
    return stream.Text();
}

}  // namespace arrgen_test

#endif
