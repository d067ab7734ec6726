// The fake file system's steps: output_files.hpp, answered from the world
// in fake_files.hpp.
#include "policy/fake_files.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace fake {

namespace {

// Keeps files in memory as nodes in one shared world, which the steps below change and the tests
// read and script. An open file is a number that the world maps to a node's index, and a file
// without a name in the directory is a node with an empty name, so removing a name leaves open
// handles working. A step that the script can fail calls Fails first and looks up its nodes only
// afterwards, because a rival may change the world in between. Text written through a stream goes
// to a real file and is copied into its node later.
World gWorld;
constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();
const char* const kOutFile = "out.h";

// An empty name would match the first nameless node, so callers must not ask for one.
std::size_t Named(const std::string& name) {
    for (std::size_t i = 0; i < gWorld.nodes.size(); ++i) {
        if (gWorld.nodes[i].name == name) return i;
    }
    return kNoNode;
}

// Gives an index and not a pointer, since adding further nodes may move those already there.
std::size_t NewNode(const std::string& name) {
    gWorld.nodes.push_back(Node{});
    gWorld.nodes.back().name = name;
    return gWorld.nodes.size() - 1;
}

// Two handles may lead to one node, and they then share its position, which is kept in the node.
std::int64_t OpenHandle(std::size_t node) {
    const std::int64_t handle = gWorld.nextHandle++;
    gWorld.handles[handle] = node;
    return handle;
}

platform::files::File Handle(std::size_t node) {
    return platform::files::File(static_cast<platform::files::Native>(OpenHandle(node)));
}

// The node an open file is; null for a handle the fake never gave or closed.
Node* NodeOf(const platform::files::File& file) {
    const auto found = gWorld.handles.find(file.get());
    return found == gWorld.handles.end() ? nullptr : &gWorld.nodes[found->second];
}

std::size_t IndexOf(const platform::files::File& file) {
    const auto found = gWorld.handles.find(file.get());
    return found == gWorld.handles.end() ? kNoNode : found->second;
}

void WriteAt(Node* node, const char* bytes, std::size_t length) {
    const std::size_t at = static_cast<std::size_t>(node->position);
    // Grows only past the end: 4 bytes written at position 3 of a 5-byte file make 7, while 2
    // bytes written at 0 leave 5. A gap before the position fills with NULs.
    if (node->bytes.size() < at + length) node->bytes.resize(at + length, '\0');
    node->bytes.replace(at, length, bytes, length);
    node->position += static_cast<std::int64_t>(length);
    ++node->modified;
    ++node->changed;
}

// What each stream wrote since the last look lands in its file.
void TakeInStreams() {
    // streamed is how much of the stream's file was taken already. After a look that took 10
    // bytes, 4 more written are read from offset 10 and only those are added. A file that can't be
    // opened is tried again at the next look.
    for (Node& node : gWorld.nodes) {
        if (node.stream.empty()) continue;
        std::FILE* in = std::fopen(node.stream.c_str(), "rb");
        if (in == nullptr) continue;
        std::string fresh;
        if (std::fseek(in, static_cast<long>(node.streamed), SEEK_SET) == 0) {
            char buffer[1 << 14];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) fresh.append(buffer, got);
        }
        std::fclose(in);
        if (fresh.empty()) continue;
        node.streamed += static_cast<std::int64_t>(fresh.size());
        WriteAt(&node, fresh.data(), fresh.size());
    }
}

// A step begins: written down, a rival may act, and it fails where the
// script says.
bool Fails(const char* step) {
    // Comes before the rival acts, so that the rival meets all that was written up to this step.
    TakeInStreams();
    gWorld.journal.emplace_back(step);
    // Steps count from 0: the third step makes the journal 3 long and fails where failing is 2.
    // Settled before the rival is called, so nothing it does to the journal or the script changes
    // this step's answer.
    const bool fails = static_cast<int>(gWorld.journal.size()) - 1 == gWorld.script.failing;
    if (gWorld.script.before) gWorld.script.before(step);
    return fails;
}

platform::FileStamp StampOf(const Node& node) {
    platform::FileStamp stamp;
    stamp.regular = true;
    stamp.size = static_cast<std::int64_t>(node.bytes.size());
    stamp.modified = node.modified;
    stamp.changed = node.changed;
    // A nameless node has no links, like a file that was removed while still open.
    stamp.links = node.name.empty() ? 0 : 1;
    return stamp;
}

}  // namespace

World& TheWorld() { return gWorld; }

void Reset(const std::string& streamDirectory) {
    gWorld = World{};
    // Set after the new world is assigned, which would otherwise wipe it.
    gWorld.streams = streamDirectory;
}

// Takes in the streams first, so that text written since the last step is seen too.
const Node* OutFile() {
    TakeInStreams();
    const std::size_t index = Named(kOutFile);
    return index == kNoNode ? nullptr : &gWorld.nodes[index];
}

// Leaves the modified and changed counts alone, unlike Rewrite. The access "old" is what
// GiveAccess then carries over to a replacement, which tells a replacement that took it from one
// that did not.
void PutOutFile(const std::string& bytes) {
    std::size_t index = Named(kOutFile);
    if (index == kNoNode) index = NewNode(kOutFile);
    gWorld.nodes[index].bytes = bytes;
    gWorld.nodes[index].access = "old";
}

std::vector<std::string> DirectoryNames() {
    std::vector<std::string> names;
    for (const Node& node : gWorld.nodes) {
        if (!node.name.empty()) names.push_back(node.name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A rival writing into OutFile in place: the node stays the same, so files already open on it see
// the new bytes, and the counts show the change in their stamps.
void Rewrite(const std::string& bytes) {
    const std::size_t index = Named(kOutFile);
    if (index == kNoNode) return;
    gWorld.nodes[index].bytes = bytes;
    ++gWorld.nodes[index].modified;
    ++gWorld.nodes[index].changed;
}

void ChangeAccess(const std::string& access) {
    const std::size_t index = Named(kOutFile);
    if (index == kNoNode) return;
    gWorld.nodes[index].access = access;
    // Only the change count moves, as a change of mode or owner moves a file's change time and not
    // its modification time.
    ++gWorld.nodes[index].changed;
}

}  // namespace fake

namespace platform {
namespace files {

using fake::gWorld;
using fake::kNoNode;

// As each system's: OutFile's path, and the name the text has beside it
// while it has one, which Drop removes whether the text is open or not.
struct Place {
    const char* path = nullptr;
    std::string temporary;
};

void CloseNative(Native native) { gWorld.handles.erase(native); }

std::FILE* OpenStream(const File& file) {
    if (fake::Fails("OpenStream")) return nullptr;
    fake::Node* node = fake::NodeOf(file);
    if (node == nullptr) return nullptr;
    node->stream = gWorld.streams + "/stream-" + std::to_string(++gWorld.streamCount);
    node->streamed = 0;
    std::FILE* stream = std::fopen(node->stream.c_str(), "wb");
    // Unbuffered, so that what the caller writes is in the real file at once and TakeInStreams
    // finds it without a flush.
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// There is one Place for all callers: a pointer from an earlier call sees the reset as well.
Place* ResetPlace() {
    static Place place;
    place = Place{};
    return &place;
}

Looked Look(const char* path, Place* place) {
    Looked looked;
    if (fake::Fails("Look")) return looked;
    place->path = path;
    looked.writable = gWorld.script.writable;
    if (gWorld.script.through) {
        looked.kind = Kind::Through;
        return looked;
    }
    const std::size_t index = fake::Named(fake::kOutFile);
    if (index == kNoNode) {
        looked.kind = Kind::Missing;
        return looked;
    }
    looked.kind = Kind::Regular;
    looked.id.known = true;
    // The id follows the node, so OutFile replaced by another node has another id, while one
    // rewritten in place keeps its own. Node 0 gets 1.
    looked.id.parts[0] = index + 1;
    return looked;
}

const char* TargetName(const Place*) { return fake::kOutFile; }

// The device is OutFile's node, made where there is none.
Opening OpenThrough(Place*, const Input&) {
    Opening opening;
    if (fake::Fails("OpenThrough")) return opening;
    std::size_t index = fake::Named(fake::kOutFile);
    if (index == kNoNode) index = fake::NewNode(fake::kOutFile);
    opening.file = fake::Handle(index);
    opening.outcome = Outcome::Opened;
    return opening;
}

Opening OpenExisting(Place*, const Input&) {
    Opening opening;
    if (fake::Fails("OpenExisting")) return opening;
    const std::size_t index = fake::Named(fake::kOutFile);
    if (index == kNoNode) {
        // OutFile may have gone since Look saw it, when a rival removed it. That is told apart
        // from a refusal, which leaves the outcome as Opening starts out.
        opening.outcome = Outcome::Raced;
        return opening;
    }
    if (!gWorld.script.writable) return opening;
    opening.file = fake::Handle(index);
    opening.outcome = Outcome::Opened;
    opening.readable = gWorld.script.readable;
    return opening;
}

Opening OpenToWrite(Place*, const File& existing) {
    Opening opening;
    if (fake::Fails("OpenToWrite")) return opening;
    const std::size_t index = fake::IndexOf(existing);
    // A rival may have replaced OutFile since existing was opened. The name then leads to another
    // node, and the open is refused rather than have the text go into a file that is no longer
    // OutFile.
    if (index == kNoNode || fake::Named(fake::kOutFile) != index) return opening;
    opening.file = fake::Handle(index);
    opening.outcome = Outcome::Opened;
    return opening;
}

namespace {

Made MakeUnnamed(Place*, bool) {
    if (fake::Fails("MakeUnnamed")) return Made{File(), Refusal::Failed};
    // Support is asked before permission: where there are no unnamed files, a sealed directory
    // still gives NotSupported.
    if (!gWorld.script.unnamed) return Made{File(), Refusal::NotSupported};
    if (gWorld.script.sealed) return Made{File(), Refusal::NotAllowed};
    return Made{fake::Handle(fake::NewNode("")), Refusal::None};
}

bool Unname(Place* place, File* text) {
    if (fake::Fails("Unname")) return false;
    fake::Node* node = fake::NodeOf(*text);
    if (node == nullptr) return false;
    node->name.clear();
    // Forgotten here too, or Drop would later remove whatever file had taken that name since.
    place->temporary.clear();
    return true;
}

bool Link(Place*, const File& text) {
    if (fake::Fails("Link")) return false;
    fake::Node* node = fake::NodeOf(text);
    // Like a hard link, this never replaces: an OutFile that a rival made meanwhile makes it fail.
    if (node == nullptr || fake::Named(fake::kOutFile) != kNoNode) return false;
    node->name = fake::kOutFile;
    return true;
}

Opening CreateNew(Place*) {
    Opening opening;
    if (fake::Fails("CreateNew")) return opening;
    if (fake::Named(fake::kOutFile) != kNoNode) {
        opening.outcome = Outcome::Raced;
        return opening;
    }
    opening.file = fake::Handle(fake::NewNode(fake::kOutFile));
    opening.outcome = Outcome::Opened;
    return opening;
}

}  // namespace

Offers OffersOf(Place*) {
    Offers offers;
    offers.names = gWorld.script.names;
    if (gWorld.script.site == fake::Site::LinuxLike) {
        offers.makeUnnamed = MakeUnnamed;
        offers.unname = Unname;
        offers.link = Link;
        offers.createNew = CreateNew;
    }
    return offers;
}

Made MakeNamed(Place* place, const char* name, bool) {
    if (fake::Fails("MakeNamed")) return Made{File(), Refusal::Failed};
    if (gWorld.script.sealed) return Made{File(), Refusal::NotAllowed};
    if (fake::Named(name) != kNoNode) return Made{File(), Refusal::Exists};
    // Recorded only once the name is ours. Set before the Exists check, it would let Drop remove a
    // rival's file of that name.
    place->temporary = name;
    return Made{fake::Handle(fake::NewNode(name)), Refusal::None};
}

// The replacement takes the access OutFile has now.
bool GiveAccess(Place*, const File& existing, const File& text) {
    if (fake::Fails("GiveAccess") || !gWorld.script.access) return false;
    const fake::Node* old = fake::NodeOf(existing);
    fake::Node* node = fake::NodeOf(text);
    if (old == nullptr || node == nullptr) return false;
    node->access = old->access;
    return true;
}


File MakeScratch() {
    if (fake::Fails("MakeScratch") || !gWorld.script.scratch) return File();
    return fake::Handle(fake::NewNode(""));
}

bool Truncate(const File& file) {
    if (fake::Fails("Truncate")) return false;
    fake::Node* node = fake::NodeOf(file);
    if (node == nullptr) return false;
    node->bytes.clear();
    // The position goes back as well, or the next write would leave NULs before the text.
    node->position = 0;
    ++node->modified;
    ++node->changed;
    return true;
}

bool CutAt(const File& file, std::uint64_t length) {
    if (fake::Fails("CutAt")) return false;
    fake::Node* node = fake::NodeOf(file);
    if (node == nullptr) return false;
    node->bytes.resize(static_cast<std::size_t>(length));
    node->position = static_cast<std::int64_t>(length);
    ++node->modified;
    ++node->changed;
    return true;
}

// Leaves the position alone, so reading doesn't move where the next write lands. From 10 bytes, 4
// asked for at 8 give 2, and at 10 give 0, the end; -1 is a failure.
std::int64_t ReadAt(const File& file, std::uint64_t at, void* buffer, std::size_t length) {
    if (fake::Fails("ReadAt")) return -1;
    const fake::Node* node = fake::NodeOf(file);
    if (node == nullptr) return -1;
    if (at >= node->bytes.size()) return 0;
    const std::size_t count = std::min(length, node->bytes.size() - static_cast<std::size_t>(at));
    std::memcpy(buffer, node->bytes.data() + at, count);
    return static_cast<std::int64_t>(count);
}

bool CopyStart(const File& from, const File& to, std::uint64_t length) {
    if (fake::Fails("CopyStart")) return false;
    const fake::Node* source = fake::NodeOf(from);
    fake::Node* target = fake::NodeOf(to);
    if (source == nullptr || target == nullptr || source->bytes.size() < length) return false;
    // Copied out first, so the bytes hold even if both files are the same node. They land at the
    // target's position, which moves on by length.
    const std::string start = source->bytes.substr(0, static_cast<std::size_t>(length));
    fake::WriteAt(target, start.data(), start.size());
    return true;
}

FileStamp Stamp(const File& file) {
    if (fake::Fails("Stamp")) return FileStamp{};
    const fake::Node* node = fake::NodeOf(file);
    return node == nullptr ? FileStamp{} : fake::StampOf(*node);
}

// Takes no lock and never waits, so EndTurn has nothing to give back. A rival acts through the
// script's callback instead.
bool TakeTurn(const File& file, Turn) {
    if (fake::Fails("TakeTurn")) return false;
    return fake::NodeOf(file) != nullptr;
}

void EndTurn(const File&) {}

// Constant, so that whatever is derived from it repeats from run to run.
std::uint64_t NameSeed() { return 42; }

Put Replace(Place* place, const File& text, File*, std::uint64_t*) {
    if (fake::Fails("Replace")) return Put::Failed;
    fake::Node* node = fake::NodeOf(text);
    if (node == nullptr) return Put::Failed;
    // Any scripted outcome but Done returns before a name has moved: OutFile stays, and the text
    // keeps its temporary name for Drop to remove.
    if (gWorld.script.put != Put::Done) return gWorld.script.put;
    const std::size_t old = fake::Named(fake::kOutFile);
    // The old node gives up the name first, or two nodes would be called out.h and Named would
    // find the earlier one. Files open on it still reach its bytes.
    if (old != kNoNode) gWorld.nodes[old].name.clear();
    node->name = fake::kOutFile;
    place->temporary.clear();
    return Put::Done;
}

// A count and not a flag, so a hold that is never let go shows afterwards.
void HoldInterrupts() { ++gWorld.interruptsHeld; }

void LetInterruptsIn() { --gWorld.interruptsHeld; }

// Changes neither size nor counts: reserved space is not content.
bool Reserve(const File& file, std::uint64_t) {
    if (fake::Fails("Reserve")) return false;
    return fake::NodeOf(file) != nullptr;
}

bool Rewind(const File& file) {
    if (fake::Fails("Rewind")) return false;
    fake::Node* node = fake::NodeOf(file);
    if (node == nullptr) return false;
    node->position = 0;
    return true;
}

void Drop(Place* place, File* text) {
    fake::Node* node = fake::NodeOf(*text);
    // Text that has become OutFile keeps its name; other text loses it. Drop isn't a journaled
    // step, so the script can't make it fail.
    if (node != nullptr && node->name != fake::kOutFile) node->name.clear();
    // Also covers a text that is closed already, which NodeOf no longer finds. The check for empty
    // matters because Named would match a nameless node.
    const std::size_t named = place->temporary.empty() ? kNoNode : fake::Named(place->temporary);
    if (named != kNoNode) gWorld.nodes[named].name.clear();
    place->temporary.clear();
    text->Close();
}

}  // namespace files
}  // namespace platform
