// Test support: a file system that answers as the test says, under the
// output policy (src/output.cpp), in place of a system's files. One
// directory holds OutFile ("out.h") and whatever the run names beside it;
// files are strings, handles are numbers, and every step the policy takes is
// written down in turn. A test scripts the answers (what the directory
// takes, which step fails, a rival's change before a step) and then looks at
// what is left: the names, the bytes, the handles still open.
//
// Streams are the one thing a string cannot be: the text's stream writes a
// real file in `streams`, which the fake reads back before each step.
#ifndef ARRGEN_TESTS_FAKE_FILES_HPP
#define ARRGEN_TESTS_FAKE_FILES_HPP

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "output_place.hpp"

namespace fake {

using platform::files::Names;
using platform::files::Put;
using platform::files::Refusal;

// What the directory offers, as a system's would: Linux's (files without a
// name, named later; a name removed from a text that stays; a new OutFile
// made by itself) or Windows's (none of those: only hidden names, which go
// with their files).
enum class Site { LinuxLike, WindowsLike };

struct Node {
    std::string bytes;
    std::string name;           // its name in the directory; empty for a file without one
    std::int64_t modified = 1;  // moves on every change of its bytes, as a clock would
    std::int64_t changed = 1;   // moves on every change at all: its bytes, its access
    std::string access = "new";  // who may read and write it: a file made by the run has "new"
    std::int64_t position = 0;  // where the next write lands
    std::string stream;         // the real file its stream writes, once one was opened
    std::int64_t streamed = 0;  // bytes of that file taken in
};

// What each step answers, where the test does not let the files decide.
struct Script {
    bool through = false;            // OutFile is a device: written through
    bool writable = true;            // OutFile may be written
    bool readable = true;            // OutFile may be read, so it is compared
    Site site = Site::LinuxLike;     // which steps the directory offers
    Names names = Names::Any;        // what the directory takes
    bool unnamed = true;             // a Linux-like volume makes files without a name there
    bool sealed = false;             // the directory takes no new file, named or not
    bool access = true;              // a replacement can take OutFile's access
    Put put = Put::Done;             // what the move over OutFile answers
    bool scratch = true;             // a scratch file can be made
    int failing = -1;                // the step, counted from 0 in the journal, that fails
    // Called as each step starts, after it is written down: a rival's or
    // another program's change to the files at that moment.
    std::function<void(const std::string& step)> before;
};

struct World {
    Script script;
    std::vector<Node> nodes;
    std::map<std::int64_t, std::size_t> handles;  // open handle -> node
    std::vector<std::string> journal;              // each step, in order
    std::string streams;                           // the directory the streams' real files go in
    std::int64_t nextHandle = 100;
    int streamCount = 0;
    int interruptsHeld = 0;  // HoldInterrupts less LetInterruptsIn
};

// The one world the policy sees; Reset empties it for a new test.
World& TheWorld();
void Reset(const std::string& streamDirectory);

// OutFile, with all its streams wrote, or null when there is none.
const Node* OutFile();
// Makes OutFile hold `bytes`, as a file of its own.
void PutOutFile(const std::string& bytes);
// The names in the directory, sorted.
std::vector<std::string> DirectoryNames();
// A change another program makes to OutFile: its bytes, and its time moves.
void Rewrite(const std::string& bytes);
// Another program changes who may read and write OutFile.
void ChangeAccess(const std::string& access);

}  // namespace fake

#endif
