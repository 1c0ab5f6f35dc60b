// What the web login reads from page texts and start addresses: a table of texts, including texts
// of a megabyte that a regular-expression engine would choke on.
#include "login/WebLoginText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct PageCase {
    std::string text;
    std::optional<std::string> token;
};

TEST(WebLoginText, TokenFromPageTexts) {
    const PageCase cases[] = {
        {"token=abc&username=al", "abc"},
        {"http://x/cb?token=abc&username=al&uniqueId=9", "abc"},
        {"token=&username=al", ""},
        {"token=a#b#c", "a#b"},                       // runs to the last '#'
        {"token=abc", std::nullopt},                  // neither '&' nor '#'
        {"token=abc\n&x#", std::nullopt},             // the value ends with its line
        {"token=abc\ntoken=def&", "def"},             // the first text that matches
        {"username=al&", std::nullopt},
        {"tok=1&token=2&", "2"},
        {"token=a&b", "a"},                           // the shortest value before '&'
        {"token=x#y&", "x#y"},                        // '&' wins over '#'
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FindPageValue(c.text, "token"), c.token);
    }
}

TEST(WebLoginText, MegabyteTextsAreSearchedWithoutStalling) {
    const std::size_t mb = 1 << 20;
    const PageCase cases[] = {
        {std::string(mb, 'a'), std::nullopt},
        {"token=" + std::string(mb, 'a'), std::nullopt},
        {"token=" + std::string(mb, 'a') + "#", std::string(mb, 'a')},
        {[&] { std::string t; while (t.size() < mb) t += "token="; return t; }(), std::nullopt},
        {[&] { std::string t; while (t.size() < mb) t += "token=#"; return t; }(),
         [&] { std::string t; while (t.size() < mb) t += "token=#"; return t.substr(6, t.size() - 7); }()},
        {std::string(mb, '\n') + "token=v&", "v"},
        {[&] { std::string t; while (t.size() < mb) t += "token=x\n"; return t + "token=y&"; }(), "y"},
    };
    for (const PageCase& c : cases) {
        EXPECT_EQ(FindPageValue(c.text, "token"), c.token);
        EXPECT_EQ(FindPageValue(c.text, "username"), std::nullopt);
    }
}

TEST(WebLoginText, SiteFlagOfTheStartAddress) {
    EXPECT_EQ(FindSiteFlag("https://x/login?siteflag=12&lang=en"), 12);
    EXPECT_EQ(FindSiteFlag("https://x/login?siteflag=34"), 34);
    EXPECT_EQ(FindSiteFlag("https://x/login?siteflag=abc"), 0);
    EXPECT_EQ(FindSiteFlag("https://x/login?lang=en"), std::nullopt);
}

// The configured address is no printf format: only its first "%s" is replaced, as text.
TEST(WebLoginText, OtherLoginAddressTakesTheMachineIdLiterally) {
    EXPECT_EQ(FormatOtherLoginUrl("https://x/p1?id=%s&r=%d%n", "ABCD"), "https://x/p1?id=ABCD&r=%d%n");
    EXPECT_EQ(FormatOtherLoginUrl("https://x/p1?a=%s&b=%s", "ID"), "https://x/p1?a=ID&b=%s");
    EXPECT_EQ(FormatOtherLoginUrl("https://x/p1?q=100%25", "ID"), "https://x/p1?q=100%25");
    EXPECT_EQ(FormatOtherLoginUrl("https://x/%%s", "ID"), "https://x/%ID");
}

}  // namespace
