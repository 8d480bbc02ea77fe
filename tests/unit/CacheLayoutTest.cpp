// The cache file's layout has one description, the field lists the reader
// and the writer both walk: the layout comment a reader of CacheFile.h
// meets names every field of them, in their order, and nothing besides.
#include <gtest/gtest.h>

#include <string>

#include "CacheFileText.h"
#include "cache/CacheFile.h"

using namespace AVPluginManager;

namespace {

// The words of one part of the layout comment: the line "//   part   ..."
// and the lines that go on from it, one space between words.
std::string LayoutPart(const std::string& part) {
    const std::string source = kCacheFileHeaderText;
    std::string words;
    bool inside = false;
    std::size_t line = source.find("// Layout");
    while (line != std::string::npos && source.compare(line, 2, "//") == 0) {
        std::size_t end = source.find('\n', line);
        std::string text = source.substr(line + 2, end == std::string::npos ? std::string::npos : end - line - 2);
        std::size_t first = text.find_first_not_of(' ');
        if (first == 3) {
            // A part begins: its name, then its fields.
            std::size_t name = text.find(' ', first);
            inside = text.substr(first, name - first) == part;
            text = name == std::string::npos ? std::string() : text.substr(name);
        } else if (first != std::string::npos && first < 3) {
            inside = false;  // the comment goes on with something else
        }
        if (inside) {
            for (char c : text) {
                if (c == ' ' || c == '\t' || c == '\r') {
                    if (!words.empty() && words.back() != ' ') words += ' ';
                } else {
                    words += c;
                }
            }
            if (!words.empty() && words.back() != ' ') words += ' ';
        }
        line = end == std::string::npos ? end : end + 1;
    }
    return words;
}

// Whether text is the fields' words in their order, each but the last followed by ", " or "; ".
template <typename Field, std::size_t N>
void ExpectFieldsInOrder(const std::string& text, const CacheFieldText<Field> (&fields)[N]) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::string words = fields[i].text;
        ASSERT_EQ(text.compare(at, words.size(), words), 0)
            << "field " << i << " \"" << words << "\" is not next in the comment: \"" << text.substr(at) << "\"";
        at += words.size();
        if (i + 1 < N) {
            ASSERT_TRUE(text.compare(at, 2, ", ") == 0 || text.compare(at, 2, "; ") == 0) << text.substr(at);
            at += 2;
        }
    }
    EXPECT_EQ(text.substr(at), " ") << "the comment names more than the fields";
}

TEST(CacheLayout, TheCommentNamesEveryFieldOfTheHeaderInItsOrder) {
    const std::string header = LayoutPart("header");
    ASSERT_FALSE(header.empty()) << "no header part in the layout comment";
    ExpectFieldsInOrder(header, kCacheHeaderLayout);
}

TEST(CacheLayout, TheCommentNamesEveryFieldOfAModuleInItsOrder) {
    const std::string module = LayoutPart("module");
    ASSERT_FALSE(module.empty()) << "no module part in the layout comment";
    ExpectFieldsInOrder(module, kCacheEntryLayout);
    EXPECT_EQ(sizeof(AVPluginDesc), 160u) << "the comment's size of a description";
}

}  // namespace
