// The C program's reading, in C++20: the range, the views and the spans.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

#include "assets.h"

// Prints the set's files in order, each as its path and its bytes in hex, then answers every path
// read from standard input the same way. Both passes end in show, which takes a null file as
// absent and checks the text's length and the 64-byte alignment only of a file that is there.
// Whatever is wrong with the table adds a line to the output.
static void show(std::string_view path, const assets_entry* file) {
    std::cout << path;
    if (file == nullptr) {
        std::cout << " absent\n";
        return;
    }
    std::cout << ' ';
    char digits[3];
    for (unsigned char byte : arrgen::bytes(*file)) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        std::cout << digits;
    }
    std::cout << '\n';
    if (arrgen::text(*file).size() != file->size) std::cout << path << ": its text is not its size\n";
    if (reinterpret_cast<std::uintptr_t>(file->data) % 64 != 0) std::cout << path << ": not aligned to 64\n";
}

int main() {
    const auto files = assets_entries();
    if (files.size() != assets_COUNT) std::cout << "the range has " << files.size() << " files\n";
    for (const assets_entry& file : files) {
        show(arrgen::path(file), &file);
        if (assets_find(std::string(arrgen::path(file))) != &file) std::cout << file.path << ": not found\n";
    }
    if (!std::is_sorted(files.begin(), files.end(), [](const assets_entry& a, const assets_entry& b) {
            return arrgen::path(a) < arrgen::path(b);
        })) {
        std::cout << "not in the order of the paths\n";
    }
    // The view covers 9 of the literal's 10 characters, plain.txt, with '_' and no NUL after them:
    // the search must go by the view's length.
    if (assets_find(std::string_view("plain.txt_", 9)) == nullptr) std::cout << "a view's path not found\n";
    if (assets_find(std::string_view()) != nullptr || assets_find("sub") != nullptr) std::cout << "found a non-file\n";
    std::string line;
    while (std::getline(std::cin, line)) show(line, assets_find(line));
    return 0;
}
