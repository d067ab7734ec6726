// Where a writer's text goes: a stream, or something that looks at the text
// before it decides where it goes (the output's comparison with what OutFile
// already holds).
#ifndef ARRGEN_TEXT_SINK_HPP
#define ARRGEN_TEXT_SINK_HPP

#include <cstddef>

class TextSink {
public:
    // Takes the next `length` bytes of the text; false when they could not be
    // written.
    virtual bool Take(const char* text, std::size_t length) = 0;

protected:
    TextSink() = default;
    TextSink(const TextSink&) = default;
    TextSink& operator=(const TextSink&) = default;
    ~TextSink() = default;
};

#endif
