// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/options.h"

namespace {

// Feeds argument lists to options_parse and checks how they are split: long options end up in
// DoorOptions, while the DOS switches stay in kit_argv in their given order. parse builds an argv
// as main would get it and returns both halves as one Parsed for the tests to compare.
struct Parsed {
    DoorOptions options;
    std::vector<std::string> kit;
};

Parsed parse(std::vector<std::string> args) {
    // The name goes in before any pointer is taken, since an insert moves the strings.
    args.insert(args.begin(), "adshow");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::vector<char*> kit_argv;
    Parsed p;
    p.options = options_parse(static_cast<int>(argv.size()), argv.data(), kit_argv);
    EXPECT_EQ(kit_argv.back(), nullptr);
    // Skips the program name and the closing null: with three switches the vector holds five
    // entries, and 1 to 3 are copied.
    for (std::size_t i = 1; i + 1 < kit_argv.size(); ++i) p.kit.emplace_back(kit_argv[i]);
    return p;
}

}  // namespace

TEST(Options, LongOptionsLeaveTheDosSwitchesInTheirPlaces) {
    const Parsed p = parse({"--link=socket:5", "2", "/L", "--dir=/srv/door", "/N3", "--charset=utf8",
                            "--idle=5", "--max-time=30", "--log=none", "--node=auto"});
    EXPECT_EQ(p.kit, (std::vector<std::string>{"2", "/L", "/N3"}));
    EXPECT_EQ(p.options.link, "socket:5");
    EXPECT_EQ(p.options.dir, "/srv/door");
    EXPECT_EQ(p.options.charset, "utf8");
    EXPECT_EQ(p.options.idle, "5");
    EXPECT_EQ(p.options.max_time, "30");
    EXPECT_EQ(p.options.log, "none");
    EXPECT_EQ(p.options.node, "auto");
    EXPECT_FALSE(p.options.help);
    EXPECT_FALSE(p.options.version);
}

TEST(Options, ValuesAndSpecialForms) {
    struct Case {
        std::vector<std::string> args;
        bool help, version;
        std::vector<std::string> kit;
    };
    // "--help" is taken out of the list, but "/?" sets help and also stays. "--" disappears and
    // ends option parsing, while a lone "-" is passed on.
    const Case cases[] = {
        {{"--help"}, true, false, {}},
        {{"/?"}, true, false, {"/?"}},
        {{"--version"}, false, true, {}},
        {{"--", "--link=x", "/L"}, false, false, {"--link=x", "/L"}},
        {{"-", "/D/tmp"}, false, false, {"-", "/D/tmp"}},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.args);
        EXPECT_EQ(p.options.help, c.help);
        EXPECT_EQ(p.options.version, c.version);
        EXPECT_EQ(p.kit, c.kit);
    }
    const Parsed last = parse({"--link=a", "--link=b:c=d", "--link", "--frobnicate=1"});
    EXPECT_EQ(last.options.link, "");  // the last one given wins, "--link" alone is empty
    EXPECT_EQ(last.options.unknown, (std::vector<std::string>{"--frobnicate=1"}));
    // Only the first equals sign splits name from value.
    const Parsed eq = parse({"--dir=a=b"});
    EXPECT_EQ(eq.options.dir, "a=b");
    // An option that was not given has no value at all, which differs from the empty one above.
    EXPECT_FALSE(parse({}).options.link.has_value());
}
