// The output policy (src/output.cpp) over a file system that answers as each
// test says (fake_files.hpp): every way the text reaches OutFile, every step
// failing in turn, the comparison parting anywhere, a rival between steps.
// The policy runs many times in one process; no system file is touched but
// the streams' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform.hpp"
#include "policy/fake_files.hpp"
#include "support/files.hpp"
#include "support/random_bytes.hpp"

namespace {

using fake::Script;
using platform::files::Names;
using platform::files::Put;

const std::string kOld = "the previous text\n";

struct Result {
    platform::OpenResult opened = platform::OpenResult::CannotOpen;
    bool done = false;  // opened, every block taken and committed
    int takenAfterRefusal = 0;  // blocks taken although an earlier one was refused
};

// One run, as the driver and the writer make it: open, the text in blocks,
// commit, and discard after any failure. The writer goes on handing in the
// blocks it has after one is refused, so every block is handed in; the
// output must refuse each of them once it refused one.
Result Convert(const std::string& text, std::size_t block = 4096) {
    platform::Input input;
    platform::Output out;
    Result result;
    result.opened = platform::OpenOutput("out.h", input, &out);
    if (result.opened != platform::OpenResult::Opened) return result;
    bool taken = true;
    for (std::size_t at = 0; at < text.size(); at += block) {
        const bool took = out.text->Take(text.data() + at, std::min(block, text.size() - at));
        if (took && !taken) ++result.takenAfterRefusal;
        taken = taken && took;
    }
    result.done = taken && platform::CommitOutput(&out);
    if (!result.done) platform::DiscardOutput(&out);
    return result;
}

// `s` with the byte at `at` changed.
std::string Flipped(std::string s, std::size_t at) {
    s.at(at) = static_cast<char>(s.at(at) ^ 1);
    return s;
}

bool Journaled(const char* step) {
    const std::vector<std::string>& journal = fake::TheWorld().journal;
    return std::find(journal.begin(), journal.end(), step) != journal.end();
}

// Which OutFiles a way is for: one that exists, a new one, or both.
enum class For { Both, Existing, New };

// A way the text reaches OutFile, as the directory and the system make it.
struct Way {
    std::string label;
    std::function<void(Script*)> set;
    const char* mark;  // the step only this way takes
    bool inPlace;      // OutFile itself is written
    For applies;
};

// Every way on a Linux-like site, and those a Windows-like site has (one
// that offers no file without a name, no name removed from a text that
// stays, no link and no OutFile made by itself) with the step that marks
// them there; each test runs them all.
const std::vector<Way>& Ways() {
    struct Both {
        Way way;
        const char* windowsMark;  // null: a Windows-like site has no such way
    };
    static const std::vector<Way> ways = [] {
        const Both both[] = {
            {{"replaced", [](Script*) {}, "Replace", false, For::Both}, "Replace"},
            {{"replaced_named", [](Script* s) { s->unnamed = false; }, "MakeNamed", false, For::Both}, "MakeNamed"},
            // On Windows the named text goes, and a scratch one is made.
            {{"copied_into", [](Script* s) { s->access = false; }, "Unname", false, For::Existing}, "MakeScratch"},
            {{"sealed_copied", [](Script* s) { s->sealed = true; }, "MakeScratch", false, For::Existing},
             "MakeScratch"},
            {{"in_place", [](Script* s) { s->sealed = true; s->scratch = false; }, "OpenToWrite", true,
              For::Existing},
             "OpenToWrite"},
            {{"linked", [](Script* s) { s->names = Names::AppendOnly; }, "Link", false, For::New}, nullptr},
            {{"created_in_place", [](Script* s) { s->names = Names::AppendOnly; s->unnamed = false; }, "CreateNew",
              true, For::New},
             nullptr},
            {{"through", [](Script* s) { s->through = true; }, "OpenThrough", true, For::Both}, "OpenThrough"},
        };
        std::vector<Way> all;
        for (const Both& b : both) all.push_back(b.way);
        for (const Both& b : both) {
            if (b.windowsMark == nullptr) continue;
            Way way = b.way;
            way.label += " (Windows-like)";
            way.mark = b.windowsMark;
            way.set = [set = b.way.set](Script* s) {
                s->site = fake::Site::WindowsLike;
                set(s);
            };
            all.push_back(way);
        }
        return all;
    }();
    return ways;
}

class OutputPolicy : public ::testing::Test {
protected:
    // A world with OutFile holding `old` (none when `exists` is false), set
    // up for `way`.
    void Begin(const Way& way, bool exists, const std::string& old = kOld) {
        fake::Reset(streams.path());
        if (exists) fake::PutOutFile(old);
        way.set(&fake::TheWorld().script);
    }
    // What every run leaves, however it ends: no handle open, and no name
    // but OutFile's.
    void ExpectNothingLeft(const std::string& context) {
        EXPECT_TRUE(fake::TheWorld().handles.empty()) << context << ": handles left open";
        EXPECT_EQ(fake::TheWorld().interruptsHeld, 0) << context << ": interrupts left held off";
        const std::vector<std::string> names = fake::DirectoryNames();
        EXPECT_TRUE(names.empty() || names == std::vector<std::string>{"out.h"})
            << context << ": " << names.size() << " names, the first " << (names.empty() ? "" : names.front());
    }
    std::string OutFileBytes() const { return fake::OutFile() == nullptr ? "<none>" : fake::OutFile()->bytes; }

    bool Applies(const Way& way, bool exists) const {
        return way.applies == For::Both || (way.applies == For::Existing) == exists;
    }

    arrgen_test::TempDir streams;
    const std::string text = arrgen_test::RandomBytes((2 << 16) + 100, 11);
    // The text but for its last byte.
    const std::string nearMiss = text.substr(0, text.size() - 1) + static_cast<char>(text.back() ^ 1);
};

TEST_F(OutputPolicy, EachWayPutsExactlyTheTextAndLeavesNothingElse) {
    for (const Way& way : Ways()) {
        for (bool exists : {true, false}) {
            if (!Applies(way, exists)) continue;
            const std::string context = way.label + (exists ? ", over an OutFile" : ", a new OutFile");
            Begin(way, exists);
            const Result r = Convert(text);
            EXPECT_TRUE(r.done) << context;
            EXPECT_TRUE(OutFileBytes() == text) << context << ": OutFile holds " << OutFileBytes().size() << " bytes";
            EXPECT_TRUE(Journaled(way.mark)) << context << ": never took " << way.mark;
            ExpectNothingLeft(context);
        }
    }
}

// Nothing is made, opened for writing, cut or moved: OutFile stays the same
// file with the same time.
TEST_F(OutputPolicy, AnOutFileThatHoldsTheTextIsOnlyRead) {
    const char* const kWriting[] = {"MakeUnnamed", "MakeNamed", "MakeScratch", "OpenToWrite", "CreateNew",
                                    "Truncate",    "CutAt",     "CopyStart",   "Replace",     "Link",
                                    "Reserve",     "Rewind",    "OpenStream"};
    for (const Way& way : Ways()) {
        if (way.label.rfind("through", 0) == 0) continue;  // a device is never compared
        Begin(way, true, text);
        const Result r = Convert(text);
        EXPECT_TRUE(r.done) << way.label;
        for (const char* step : kWriting) EXPECT_FALSE(Journaled(step)) << way.label << ": took " << step;
        ASSERT_NE(fake::OutFile(), nullptr);
        EXPECT_EQ(fake::OutFile()->modified, 1) << way.label;
        EXPECT_EQ(fake::TheWorld().nodes.size(), 1u) << way.label;
        ExpectNothingLeft(way.label);
    }
}

// OutFile as the text with one change: where the two part decides how much
// is copied from OutFile and how much written, and the result is the text.
TEST_F(OutputPolicy, TheTextPartsFromOutFileAnywhereAndIsWrittenWhole) {
    struct Parting {
        const char* label;
        std::function<std::string(const std::string&)> old;
    };
    const std::size_t kBlock = 1 << 16;  // what the policy compares at a time
    const std::vector<Parting> partings = {
        {"in the first byte", [](const std::string& s) { return Flipped(s, 0); }},
        {"in a block's last byte", [&](const std::string& s) { return Flipped(s, kBlock - 1); }},
        {"at a block boundary", [&](const std::string& s) { return Flipped(s, kBlock); }},
        {"in the last byte", [](const std::string& s) { return Flipped(s, s.size() - 1); }},
        {"past the end (OutFile longer)", [](const std::string& s) { return s + "more"; }},
        {"OutFile shorter", [](const std::string& s) { return s.substr(0, s.size() - 1); }},
        {"OutFile empty", [](const std::string&) { return std::string(); }},
    };
    for (const Way& way : Ways()) {
        if (way.label.rfind("through", 0) == 0 || !Applies(way, true)) continue;
        for (const Parting& parting : partings) {
            for (std::size_t block : {std::size_t{4096}, std::size_t{100000}}) {
                const std::string context =
                    way.label + ", " + parting.label + ", blocks of " + std::to_string(block);
                Begin(way, true, parting.old(text));
                const Result r = Convert(text, block);
                EXPECT_TRUE(r.done) << context;
                EXPECT_TRUE(OutFileBytes() == text) << context << ": OutFile holds " << OutFileBytes().size();
                ExpectNothingLeft(context);
            }
        }
    }
}

// Each step the run takes fails in turn, on each way: a run that fails
// leaves OutFile as it was (written in place, or copied into once the copy
// began: as it was or empty), one that succeeds despite it (a read that
// fails only ends the comparison) leaves the whole text; either way nothing
// else is left, nothing open.
TEST_F(OutputPolicy, EveryStepThatFailsLeavesOutFileOldOrCompleteAndNothingElse) {
    for (const Way& way : Ways()) {
        for (bool exists : {true, false}) {
            if (!Applies(way, exists)) continue;
            for (const std::string& old : {kOld, nearMiss}) {
                if (!exists && old != kOld) continue;
                Begin(way, exists, old);
                ASSERT_TRUE(Convert(text).done) << way.label;
                const std::size_t steps = fake::TheWorld().journal.size();
                int failed = 0;
                for (std::size_t k = 0; k < steps; ++k) {
                    Begin(way, exists, old);
                    fake::TheWorld().script.failing = static_cast<int>(k);
                    const Result r = Convert(text);
                    const std::string step = fake::TheWorld().journal.size() > k ? fake::TheWorld().journal[k] : "?";
                    const std::string context = way.label + (exists ? "" : " (new)") +
                                                (old == kOld ? "" : " (near miss)") + ", step " + std::to_string(k) +
                                                " " + step + " failing";
                    EXPECT_EQ(r.takenAfterRefusal, 0) << context;
                    if (r.done) {
                        EXPECT_TRUE(OutFileBytes() == text) << context;
                    } else {
                        ++failed;
                        const std::string left = OutFileBytes();
                        const bool asItWas = exists ? left == old : left == "<none>";
                        const std::vector<std::string>& journal = fake::TheWorld().journal;
                        const auto before = journal.begin() + static_cast<long>(std::min(k, journal.size()));
                        const bool copyBegun = std::find(journal.begin(), before, "Rewind") != before;
                        const bool emptied = (way.inPlace || copyBegun) && left.empty();
                        const bool through = way.label.rfind("through", 0) == 0;
                        EXPECT_TRUE(asItWas || emptied || through) << context << ": OutFile holds " << left.size();
                    }
                    ExpectNothingLeft(context);
                }
                EXPECT_GT(failed, 0) << way.label << ": no failing step failed the run";
            }
        }
    }
}

TEST_F(OutputPolicy, AMoveThatIsRefusedIsCopiedInAndOneThatFailsFailsCleanly) {
    const Way& replaced = Ways()[0];
    Begin(replaced, true);
    fake::TheWorld().script.put = Put::Refused;
    EXPECT_TRUE(Convert(text).done);
    EXPECT_TRUE(OutFileBytes() == text);
    EXPECT_TRUE(Journaled("Reserve"));
    ExpectNothingLeft("refused");

    Begin(replaced, true);
    fake::TheWorld().script.put = Put::Failed;
    EXPECT_FALSE(Convert(text).done);
    EXPECT_EQ(OutFileBytes(), kOld);
    ExpectNothingLeft("failed");
}

// Another program rewrites OutFile after the run compared a part of it and
// before that part is kept: the run fails, leaving what the other program
// wrote, rather than put together a text from two.
TEST_F(OutputPolicy, ARivalThatRewritesOutFileBetweenStepsFailsTheRunRatherThanMix) {
    const std::string rival = "a rival's text\n";
    for (const Way& way : Ways()) {
        if (way.label.rfind("through", 0) == 0 || !Applies(way, true)) continue;
        const char* moment = way.inPlace ? "OpenToWrite" : "CopyStart";
        Begin(way, true, nearMiss);
        bool acted = false;
        fake::TheWorld().script.before = [&](const std::string& step) {
            if (step != moment || acted) return;
            acted = true;
            fake::Rewrite(rival);
        };
        const Result r = Convert(text);
        EXPECT_TRUE(acted) << way.label << ": never came to " << moment;
        EXPECT_FALSE(r.done) << way.label;
        EXPECT_EQ(OutFileBytes(), rival) << way.label;
        ExpectNothingLeft(way.label);
    }
}

// Another program changes OutFile just before each step of each way in
// turn: its access, or bytes the run may have compared already. A run that
// succeeds leaves the whole text, never wider than OutFile was just before:
// it took OutFile's access as it found it at the replace, not as it was
// when the run began. A run that fails leaves OutFile as the other program
// made it (or empty, where OutFile itself was being written). An OutFile
// that held the text until the change is never taken as holding it still.
// A change of bytes once the run writes OutFile itself, or after the last
// look of a comparison that found the text, comes after the run: there it
// stays.
TEST_F(OutputPolicy, AnotherProgramsChangeBeforeAnyStepIsKeptOrFailsTheRun) {
    struct Change {
        const char* label;
        std::function<void(const std::string& old)> make;
        bool bytes;  // the change is to OutFile's bytes
    };
    const std::vector<Change> changes = {
        {"access narrowed", [](const std::string&) { fake::ChangeAccess("narrow"); }, false},
        {"bytes rewritten", [](const std::string& old) { fake::Rewrite(Flipped(old.empty() ? "x" : old, 0)); }, true},
    };
    for (const Way& way : Ways()) {
        if (way.label.rfind("through", 0) == 0 || !Applies(way, true)) continue;
        for (const std::string& old : {kOld, nearMiss, text}) {
            Begin(way, true, old);
            ASSERT_TRUE(Convert(text).done) << way.label;
            const std::vector<std::string> steps = fake::TheWorld().journal;
            const auto cut = std::find(steps.rbegin(), steps.rend(), "CutAt");
            const std::size_t late = old == text          ? steps.size() - 1
                                     : cut != steps.rend() ? static_cast<std::size_t>(steps.rend() - cut) - 1
                                                           : steps.size();
            for (const Change& change : changes) {
                for (std::size_t k = 0; k < steps.size(); ++k) {
                    const std::string context = way.label +
                                                (old == kOld ? "" : old == text ? " (holding the text)" : " (near miss)") +
                                                ", " + change.label + " before step " + std::to_string(k) + " " +
                                                steps[k];
                    Begin(way, true, old);
                    std::string after;  // OutFile's bytes once changed
                    fake::TheWorld().script.before = [&](const std::string&) {
                        if (fake::TheWorld().journal.size() - 1 != k) return;
                        change.make(old);
                        after = OutFileBytes();
                    };
                    const Result r = Convert(text);
                    ASSERT_FALSE(after.empty() && change.bytes) << context << ": never came to the step";
                    const fake::Node* outFile = fake::OutFile();
                    ASSERT_NE(outFile, nullptr) << context;
                    if (r.done) {
                        EXPECT_TRUE(outFile->bytes == text || (change.bytes && k >= late))
                            << context << ": OutFile holds " << outFile->bytes.size();
                    } else {
                        const bool emptied = way.inPlace && outFile->bytes.empty();
                        EXPECT_TRUE(outFile->bytes == after || emptied) << context << ": OutFile holds "
                                                                         << outFile->bytes.size();
                    }
                    // The move's own instant is the one no check can close.
                    if (!change.bytes && steps[k] != "Replace") {
                        EXPECT_EQ(outFile->access, "narrow") << context;
                    }
                    EXPECT_EQ(r.takenAfterRefusal, 0) << context;
                    ExpectNothingLeft(context);
                }
            }
        }
    }
}

}  // namespace
