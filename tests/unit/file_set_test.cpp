// arrgen-declare's sets of files: the words it takes, the paths it gives
// each file (and the files it refuses), the order of the table, the part
// each file goes to, and the C strings the paths become.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "declare/file_set.hpp"

namespace {

namespace fs = std::filesystem;
using declare::SetRequest;

// A directory of its own for each test, removed after it.
class FileSetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("arrgen-set-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    std::string Put(const std::string& path, const std::string& bytes) {
        const fs::path file = root_ / fs::u8path(path);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
        return file.string();
    }
    std::string Root() const { return root_.string(); }

    // Parse's and Plan's message for `words` after NAME DIR.
    static std::string Refusal(const std::vector<std::string>& words, SetRequest* request) {
        request->placement.name = "assets";
        std::string refused = declare::ParseSet(words, request);
        if (refused.empty()) refused = declare::Plan(request);
        return refused;
    }

    fs::path root_;
};

TEST(CString, EveryByteComesBackAsItself) {
    const struct {
        std::string bytes;
        std::string literal;
    } cases[] = {
        {"plain/name.txt", "\"plain/name.txt\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"%s %n #x $HOME", "\"%s %n #x $HOME\""},
        // No trigraph can form: ??= is #, ??/ a backslash, in C89 and C++98.
        {"?\?=?\?/", "\"\\?\\?=\\?\\?/\""},
        // Every byte outside printable ASCII in three octal digits, so that
        // a digit after it stays a digit of the name.
        {"\t1", "\"\\0111\""},
        {std::string("\xc3\xbc" "7", 3), "\"\\303\\2747\""},
        {std::string("\x7f\x01", 2), "\"\\177\\001\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(declare::CString(c.bytes), c.literal) << c.bytes;
}

TEST_F(FileSetTest, WordsThatAreWrongAreNamed) {
    const struct {
        std::vector<std::string> words;
        std::string message;  // its start
    } cases[] = {
        {{"BASE", "."}, "no FILES or ENTRIES"},
        {{"PARTS", "0", "FILES"}, "PARTS 0 is not a number from 1 to 9999"},
        {{"PARTS", "two", "FILES"}, "PARTS two is not a number"},
        {{"PARTS"}, "PARTS needs a value"},
        {{"FROM", "x", "FILES"}, "'FROM' is not an option of a set of files"},
        {{"DECLARE", "FILES"}, "'DECLARE' is not an option"},
        {{"ROUTE", "fast", "FILES"}, "ROUTE fast is not text, embed, incbin or auto"},
        {{"ENTRIES", "a.txt"}, "ENTRIES takes a path and a file for each entry"},
        {{"ENTRIES", "a//b", "f"}, "the path 'a//b' of f is not names apart by '/'"},
        {{"ENTRIES", "../up", "f"}, "the path '../up' of f"},
        {{"ENTRIES", "/abs", "f"}, "the path '/abs' of f"},
        {{"ENTRIES", "dir/", "f"}, "the path 'dir/' of f"},
        {{"ENTRIES", "", "f"}, "the path '' of f"},
        {{"@/no/such/list"}, "cannot read the list /no/such/list"},
    };
    for (const auto& c : cases) {
        SetRequest request;
        const std::string refused = Refusal(c.words, &request);
        EXPECT_EQ(refused.substr(0, c.message.size()), c.message) << refused;
    }
}

TEST_F(FileSetTest, AWordAfterFilesIsAFile) {
    const std::string file = Put("CONST", "x");
    SetRequest request;
    ASSERT_EQ(Refusal({"BASE", Root(), "FILES", file}, &request), "");
    ASSERT_EQ(request.entries.size(), 1u);
    EXPECT_EQ(request.entries[0].path, "CONST");
    EXPECT_FALSE(request.placement.constant);
}

TEST_F(FileSetTest, FilesThatCannotBeInTheSetAreRefused) {
    const std::string a = Put("base/a.txt", "a");
    const std::string outside = Put("other/b.txt", "b");
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"BASE", Root() + "/base", "FILES", outside}, outside + " is not below BASE " + Root() + "/base"},
        {{"BASE", Root() + "/base", "FILES", Root() + "/base"}, Root() + "/base is not below BASE"},
        {{"BASE", Root() + "/base", "FILES", a, Root() + "/base/../base/a.txt"},
         Root() + "/base/../base/a.txt is given twice"},
        {{"ENTRIES", "same", a, "same", outside}, a + " and " + outside + " both have the path same"},
    };
    for (const auto& c : cases) {
        SetRequest request;
        EXPECT_EQ(Refusal(c.words, &request).substr(0, c.message.size()), c.message);
    }
}

TEST_F(FileSetTest, EntriesAreInTheByteOrderOfTheirPaths) {
    std::vector<std::string> words = {"BASE", Root(), "FILES"};
    // Case and non-ASCII bytes: 'B' < 'a' < '~' < 0xC3.
    for (const char* path : {"\xc3\xa9.txt", "a.txt", "B.txt", "~x", "A.txt", "a/b", "a-b", "b"}) {
        words.push_back(Put(path, path));
    }
    SetRequest request;
    ASSERT_EQ(Refusal(words, &request), "");
    std::vector<std::string> paths;
    for (const auto& entry : request.entries) paths.push_back(entry.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"A.txt", "B.txt", "a-b", "a.txt", "a/b", "b", "~x", "\xc3\xa9.txt"}));
}

TEST_F(FileSetTest, AFilesPartAndSymbolDependOnItsPathAlone) {
    // Adding files moves none of the others to another part or symbol.
    std::vector<std::string> words = {"BASE", Root(), "PARTS", "7", "FILES"};
    for (int i = 0; i < 20; ++i) words.push_back(Put("f" + std::to_string(i), "x"));
    SetRequest few;
    ASSERT_EQ(Refusal(words, &few), "");
    for (int i = 20; i < 60; ++i) words.push_back(Put("f" + std::to_string(i), "x"));
    SetRequest many;
    ASSERT_EQ(Refusal(words, &many), "");
    std::vector<unsigned> used(7, 0);
    for (const auto& entry : many.entries) ++used[entry.part];
    for (const auto& entry : few.entries) {
        for (const auto& same : many.entries) {
            if (same.path != entry.path) continue;
            EXPECT_EQ(same.part, entry.part) << entry.path;
            EXPECT_EQ(same.symbol, entry.symbol) << entry.path;
        }
    }
    for (unsigned count : used) EXPECT_GT(count, 0u) << "a part of seven holds none of 60 files";
}

TEST_F(FileSetTest, AChangedFileRewritesItsPartAloneAndTheIndexWhenItsSizeChanges) {
    std::vector<std::string> words = {"BASE", Root() + "/in", "PARTS", "4", "ROUTE", "incbin", "COMPILER", "gnu",
                                      "FILES"};
    for (int i = 0; i < 12; ++i) words.push_back(Put("in/f" + std::to_string(i), std::string(100, 'a')));
    const std::string out = Root() + "/out";
    auto write = [&]() {
        SetRequest request;
        EXPECT_EQ(Refusal(words, &request), "");
        EXPECT_EQ(declare::WriteSet(&request, out), "");
        std::vector<std::string> texts;
        for (unsigned part = 0; part < 4; ++part) texts.push_back(declare::SetPart(request, part));
        texts.push_back(declare::SetIndex(request));
        texts.push_back(declare::SetHeader(request));
        unsigned held = 0;
        for (const auto& entry : request.entries) {
            if (entry.path == "f3") held = entry.part;
        }
        return std::make_pair(texts, held);
    };
    const auto before = write();
    Put("in/f3", std::string(100, 'b'));
    const auto changed = write();
    Put("in/f3", std::string(101, 'b'));
    const auto grown = write();
    for (unsigned part = 0; part < 4; ++part) {
        EXPECT_EQ(before.first[part] != changed.first[part], part == before.second) << part;
    }
    EXPECT_EQ(before.first[4], changed.first[4]) << "the index, for the same size";
    EXPECT_NE(changed.first[4], grown.first[4]) << "the index, for another size";
    EXPECT_EQ(before.first[5], grown.first[5]) << "the header";
}

TEST_F(FileSetTest, TextPutsANulAfterEachFileThatSizeDoesNotCount) {
    const std::string file = Put("in/a", "abc");
    SetRequest request;
    ASSERT_EQ(Refusal({"BASE", Root() + "/in", "TEXT", "ROUTE", "text", "FILES", file}, &request), "");
    ASSERT_EQ(declare::WriteSet(&request, Root() + "/out"), "");
    EXPECT_EQ(request.entries[0].size, 3);
    EXPECT_NE(declare::SetIndex(request).find("{\"a\", assets_file_"), std::string::npos);
    EXPECT_NE(declare::SetIndex(request).find(", 3ul}"), std::string::npos);
    std::ifstream text(Root() + "/out/" + request.entries[0].stem + ".inc", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("_SIZE 4\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("0x61, 0x62, 0x63, 0x00 };"), std::string::npos) << written;
}

TEST_F(FileSetTest, AnEmptySetHasATableOfNone) {
    SetRequest request;
    ASSERT_EQ(Refusal({"FILES"}, &request), "");
    ASSERT_EQ(declare::WriteSet(&request, Root() + "/out"), "");
    EXPECT_NE(declare::SetHeader(request).find("#define assets_COUNT 0\n"), std::string::npos);
    EXPECT_EQ(declare::SetIndex(request).find("assets_table"), std::string::npos);
    EXPECT_NE(declare::SetPart(request, 0).find("typedef int"), std::string::npos);
}

TEST_F(FileSetTest, AListStandsWhereItIsNamed) {
    const std::string a = Put("in/a b", "1");
    const std::string b = Put("in/@c", "2");
    const std::string list = Put("list", "TEXT\r\nFILES\n" + a + "\n" + b);
    SetRequest request;
    ASSERT_EQ(Refusal({"BASE", Root() + "/in", "@" + list}, &request), "");
    EXPECT_TRUE(request.text);
    ASSERT_EQ(request.entries.size(), 2u);
    EXPECT_EQ(request.entries[0].path, "@c");
    EXPECT_EQ(request.entries[1].path, "a b");
}

}  // namespace
