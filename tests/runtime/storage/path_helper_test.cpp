/*
 * Pins down the exact text that path cleaning, joining and relative paths give, mostly through
 * tables of inputs and results. Both kinds of slash are accepted as input, and the result uses "/"
 * unless the caller passes another separator.
 */
#include "runtime/storage/path_helper.h"

#include <gtest/gtest.h>

#include "containers/exception.h"

using Net::Helper::PathHelper;

TEST(PathHelper, PlatformReplaceMakesSeparatorsSingleAndOwn) {
    // A run of mixed slashes counts as one separator: the three in the fifth entry shrink to a
    // single "/". A leading double slash shrinks too, so a server path keeps just one.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a//b", "a/b"},        {"a///b////c", "a/b/c"},
        {"a\\b\\\\c", "a/b/c"}, {"\\\\server\\x/", "/server/x/"},
        {"/a/\\/b", "/a/b"},    {"", ""},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathHelper::PlatformReplace(c.in), c.out) << c.in;
    EXPECT_EQ(PathHelper::PlatformReplace("/a//b/c", '\\'), "\\a\\b\\c");
    EXPECT_EQ(PathHelper::PlatformReplace("a/b\\\\c", '\\'), "a\\b\\c");
}

TEST(PathHelper, CombineJoinsWithOneSeparatorAndATrailingOne) {
    // A leading slash on a later part does not restart the path at the root.
    EXPECT_EQ(PathHelper::Combine("/data/assets", "/Log/2024/05/"), "/data/assets/Log/2024/05/");
    // The trailing separator is added even after something that looks like a file name.
    EXPECT_EQ(PathHelper::Combine("/data/", "Log", "x.txt"), "/data/Log/x.txt/");
    EXPECT_EQ(PathHelper::Combine("C:\\game", "/Log/2024/05/"), "C:/game/Log/2024/05/");
    EXPECT_EQ(PathHelper::Combine(std::string("a"), std::string_view("b")), "a/b/");
    // No parts give an empty text, not a lone separator that would mean the root.
    EXPECT_EQ(PathHelper::Combine(), "");
}

TEST(PathHelper, RelativePathFollowsUriRules) {
    // Whatever follows the root's last slash is dropped before comparing, so a folder needs its
    // trailing slash. Whole segments are compared: "ab" is no prefix of "abc", hence "../abc/d".
    // From "/proj/Assets/Deep/" three steps lead up to the root. Spaces, "#" and non-ASCII bytes
    // come out percent-encoded.
    struct Case {
        const char* root;
        const char* full;
        const char* relative;
    } cases[] = {
        {"/proj/Assets/", "/proj/Assets/Scripts/Main.cs", "Scripts/Main.cs"},
        {"/proj/Assets", "/proj/Assets/Scripts/Main.cs", "Assets/Scripts/Main.cs"},  // root counts as a file
        {"/proj/Assets/", "/proj/Other/x.txt", "../Other/x.txt"},
        {"/proj/Assets/Deep/", "/lib/x.txt", "../../../lib/x.txt"},
        {"/proj/My Assets/", "/proj/My Assets/a b/c#d.txt", "a%20b/c%23d.txt"},
        {"/proj/", "/proj/资源/图.png", "%E8%B5%84%E6%BA%90/%E5%9B%BE.png"},
        {"/proj/a/", "/proj/a/", ""},
        {"/proj/a/x.txt", "/proj/a/", "./"},
        {"/proj/a/./b/../", "/proj/a/c.txt", "c.txt"},
        {"\\proj\\a\\", "/proj//a/b.txt", "b.txt"},
        {"/proj/ab/", "/proj/abc/d", "../abc/d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PathHelper::GetRelativePath(c.root, c.full), c.relative) << c.root << " -> " << c.full;

    EXPECT_EQ(PathHelper::GetRelativePath("/p/", "/p/a/b.txt", true), "a/b.txt");
    EXPECT_EQ(PathHelper::GetRelativePath("/p/", "/p/a/b.txt", '\\'), "a\\b.txt");
    // Both ends must be absolute; a relative root and an empty target are format errors.
    EXPECT_THROW(PathHelper::GetRelativePath("relative/root", "/p/a"), Net::FormatException);
    EXPECT_THROW(PathHelper::GetRelativePath("/p/", ""), Net::FormatException);
}
