// SPDX-License-Identifier: MIT
// The door's settings, resolved once from its command line and environment: which of an option
// and its variable counts, what a bad value gives, one warning each, and what the kit still sees.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace {

using Env = std::map<std::string, std::string>;

// Resolves door settings from made-up command lines and a map that stands in for the environment,
// then checks the result. A setting comes from its option, else from its variable, else from a
// default. A bad value adds a warning and the door goes on, while an unknown option or a missing
// value fills the error text. Arguments that are not the door's own settings stay in kit_argv, in
// order, for the kit to read.
DoorSettings resolve(std::vector<std::string> given, const Env& env = {}) {
    // The kit's parameters point into argv, which must outlive the settings as a process's does.
    static std::deque<std::vector<std::string>> kept;
    // Growing a deque at its end doesn't move the elements already in it, so the pointers held by
    // earlier results stay good while later calls add their own lists.
    std::vector<std::string>& args = kept.emplace_back(std::move(given));
    // The program name goes in before any pointer is taken, because inserting moves the strings,
    // and a short string keeps its characters inside itself.
    args.insert(args.begin(), "adshow");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The closing null follows the C convention for argv and is not included in the count, which
    // comes from args.
    argv.push_back(nullptr);
    return settings_resolve(static_cast<int>(args.size()), argv.data(), [&env](const char* name) -> const char* {
        const auto it = env.find(name);
        // A variable that is missing gives null, one that is set but empty gives "". The resolver
        // treats both as not set.
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

// Returns the arguments without the program name in front and the null at the end: for adshow, 2,
// /L, null it gives 2 and /L.
std::vector<std::string> kit(const DoorSettings& s) {
    EXPECT_EQ(s.kit_argv.back(), nullptr);
    std::vector<std::string> out;
    for (std::size_t i = 1; i + 1 < s.kit_argv.size(); ++i) out.emplace_back(s.kit_argv[i]);
    return out;
}

}  // namespace

TEST(Settings, LongOptionsLeaveTheDosParametersInTheirPlaces) {
    // A value may follow an equals sign or be the next argument. "--dir" and "--idle" take theirs
    // from the next one, so neither "/srv/door" nor "5" may turn up among the kit's parameters,
    // while "-x" is passed on.
    std::vector<std::string> args = {"--link=socket:5", "2", "/L", "--dir", "/srv/door", "/N3", "--charset=utf8",
                                     "--idle", "5", "--max-time=30", "--log=none", "-x"};
    args.insert(args.begin(), "adshow");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // This call has no closing null in argv and no environment lookup, so the resolver has to go
    // by the count and accept a null lookup.
    const DoorSettings s = settings_resolve(static_cast<int>(argv.size()), argv.data(), nullptr);
    EXPECT_EQ(kit(s), (std::vector<std::string>{"2", "/L", "/N3", "-x"}));
    ASSERT_TRUE(s.link.parsed);
    EXPECT_EQ(s.link.parsed->kind, LinkSpec::Socket);
    EXPECT_EQ(s.link.parsed->fd, 5);
    EXPECT_EQ(s.dir, "/srv/door");
    EXPECT_EQ(s.charset, CallerCharset::utf8);
    EXPECT_EQ(s.idle_minutes, 5);
    EXPECT_EQ(s.max_time, 30);
    EXPECT_EQ(s.log.kind, LogTarget::none);
    EXPECT_TRUE(s.warnings.empty());
    EXPECT_EQ(s.info, CommandLine::Info::none);
    EXPECT_EQ(s.error, "");
}

// The option wins over its variable; an empty variable counts as not set; the last option counts.
TEST(Settings, OptionWinsOverTheEnvironment) {
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::optional<LinkSpec::Kind> link;
        CallerCharset charset;
        LogTarget::Kind log;
        std::string log_path;
    };
    // "Auto" shows that capitals don't matter. The bad ADSHOW_CHARSET beside a good --charset
    // gives no warning, because a variable hidden by its option is not judged. For the log, "-"
    // means standard error, "none" no log, and other text is a path.
    const Case cases[] = {
        {{}, {}, std::nullopt, CallerCharset::automatic, LogTarget::file, ""},
        {{}, {{"ADSHOW_LINK", ""}, {"ADSHOW_CHARSET", ""}, {"ADSHOW_LOG", ""}}, std::nullopt,
         CallerCharset::automatic, LogTarget::file, ""},
        {{}, {{"ADSHOW_LINK", "socket:5"}, {"ADSHOW_CHARSET", "Auto"}, {"ADSHOW_LOG", "-"}}, LinkSpec::Socket,
         CallerCharset::automatic, LogTarget::standard_error, ""},
        {{"--link=tcp:127.0.0.1:23", "--charset=UTF8", "--log=/var/log/a"},
         {{"ADSHOW_LINK", "socket:5"}, {"ADSHOW_CHARSET", "cp437"}, {"ADSHOW_LOG", "-"}}, LinkSpec::Tcp,
         CallerCharset::utf8, LogTarget::file, "/var/log/a"},
        {{"--charset=cp437"}, {{"ADSHOW_CHARSET", "nonsense"}}, std::nullopt, CallerCharset::cp437,
         LogTarget::file, ""},
        {{"--link=stdio", "--link", "listen:2323", "--log=a", "--log", "none"}, {}, LinkSpec::Listen,
         CallerCharset::automatic, LogTarget::none, ""},
    };
    for (const Case& c : cases) {
        const DoorSettings s = resolve(c.args, c.env);
        SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0]);
        // The text after the check is evaluated only when the check fails, so warnings[0] is not
        // read from an empty list.
        EXPECT_TRUE(s.warnings.empty()) << s.warnings[0];
        EXPECT_EQ(s.link.parsed.has_value(), c.link.has_value());
        // The check above doesn't stop the test, so both sides are tested again before either is
        // dereferenced.
        if (c.link && s.link.parsed) {
            EXPECT_EQ(s.link.parsed->kind, *c.link);
        }
        EXPECT_EQ(s.charset, c.charset);
        EXPECT_EQ(s.log.kind, c.log);
        EXPECT_EQ(s.log.path, c.log_path);
    }
}

// --node=auto wins over ADSHOW_NODE; either names itself in the door's messages.
TEST(Settings, NodeFromTheOptionOrTheEnvironment) {
    EXPECT_FALSE(resolve({}).node.automatic);
    const DoorSettings env = resolve({}, {{"ADSHOW_NODE", "auto:2"}});
    EXPECT_TRUE(env.node.automatic);
    EXPECT_EQ(env.node.last, 2);
    EXPECT_EQ(env.node.from, "ADSHOW_NODE");
    const DoorSettings opt = resolve({"--node", "auto"}, {{"ADSHOW_NODE", "auto:2"}});
    EXPECT_TRUE(opt.node.automatic);
    // A bare "auto" takes the default last node and not the 2 from the variable: the option
    // replaces the variable as a whole.
    EXPECT_EQ(opt.node.last, node_auto_default_last);
    EXPECT_EQ(opt.node.from, "--node");
    // A last node of 0 is refused, and automatic stays off.
    EXPECT_FALSE(resolve({"--node=auto:0"}).node.automatic);
}

// Each bad value is one line naming it and where it came from, and what is used instead; the
// default stays. Nothing else is reported.
TEST(Settings, EachBadValueIsOneWarning) {
    struct Case {
        std::vector<std::string> args;
        Env env;
        std::string warning;
    };
    // A bad option doesn't fall back on its variable: "--charset=latin1" gives cp437 although
    // ADSHOW_CHARSET holds utf8, and "--link=" is bad although ADSHOW_LINK is good. After "--idle"
    // the "-1" is taken as its value, not as another option, and 40000 fails as above 32767.
    const Case cases[] = {
        {{"--link=carrier-pigeon:1"}, {}, "bad --link \"carrier-pigeon:1\": use stdio"},
        {{"--link="}, {{"ADSHOW_LINK", "stdio"}}, "bad --link \"\": use stdio"},
        {{}, {{"ADSHOW_LINK", "socket:x"}}, "bad ADSHOW_LINK \"socket:x\": socket: needs"},
        {{"--charset=latin1"}, {{"ADSHOW_CHARSET", "utf8"}},
         "adshow: --charset=latin1: not cp437, utf8 or auto; the caller gets cp437"},
        {{"--charset="}, {}, "adshow: --charset=: not cp437, utf8 or auto; the caller gets cp437"},
        {{}, {{"ADSHOW_CHARSET", "utf-8\x1b[2J"}},
         "adshow: ADSHOW_CHARSET=utf-8\\x1B[2J: not cp437, utf8 or auto; the caller gets cp437"},
        {{"--idle=ten"}, {}, "adshow: --idle=ten: not a whole number of minutes from 0 to 32767; using 10"},
        {{"--idle", "-1"}, {}, "adshow: --idle=-1: not a whole number of minutes"},
        {{"--max-time=40000"}, {}, "adshow: --max-time=40000: not a whole number of minutes from 0 to 32767; using "
                                   "the drop file's minutes"},
        {{"--log="}, {{"ADSHOW_LOG", "-"}}, "adshow: --log needs PATH, - or none; logging to ADSHOW.LOG"},
        {{"--node=auto:x"}, {{"ADSHOW_NODE", "auto"}}, "adshow: --node=auto:x: "},
    };
    for (const Case& c : cases) {
        const DoorSettings s = resolve(c.args, c.env);
        SCOPED_TRACE(c.warning);
        // Stops here unless there is exactly one warning, since the lines below read the first.
        ASSERT_EQ(s.warnings.size(), 1u);
        EXPECT_TRUE(s.warnings[0].starts_with(c.warning)) << s.warnings[0];
        EXPECT_EQ(s.warnings[0].find('\n'), std::string::npos);
        // An escape character in a value has to be written out as \x1B, or printing the warning
        // would send a control sequence to the terminal.
        EXPECT_EQ(s.warnings[0].find('\x1b'), std::string::npos);
        EXPECT_EQ(s.error, "");
    }
    // The defaults stay.
    const DoorSettings bad = resolve({"--charset=latin1", "--idle=x", "--max-time=y", "--log=", "--link=z"});
    EXPECT_EQ(bad.warnings.size(), 5u);
    // A bad value gives cp437, while no value at all gives automatic.
    EXPECT_EQ(bad.charset, CallerCharset::cp437);
    // Both minute fields stay empty; the 10 named in the warning is not stored in them.
    EXPECT_FALSE(bad.idle_minutes);
    EXPECT_FALSE(bad.max_time);
    EXPECT_EQ(bad.log.kind, LogTarget::file);
    EXPECT_EQ(bad.log.path, "");
    EXPECT_FALSE(bad.link.parsed);
    // given() with nothing parsed tells a bad link from no link at all.
    EXPECT_TRUE(bad.link.given());
}

TEST(Settings, HelpVersionAndUnknownOptions) {
    struct Case {
        std::vector<std::string> args;
        CommandLine::Info info;
        std::string error;
    };
    // An unknown option is reported without its value, so "--charest=utf8" appears as "--charest".
    // After "--" nothing is read as an option: "--hepl" is then no error and "/?" no request for
    // help.
    const Case cases[] = {
        {{"-h"}, CommandLine::Info::help, ""},
        {{"--help"}, CommandLine::Info::help, ""},
        {{"/?"}, CommandLine::Info::help, ""},
        {{"--version"}, CommandLine::Info::version, ""},
        {{"--hepl"}, CommandLine::Info::none, "adshow: unknown option --hepl (try adshow --help)"},
        {{"--charest=utf8"}, CommandLine::Info::none, "adshow: unknown option --charest (try adshow --help)"},
        {{"/L", "--link"}, CommandLine::Info::none, "adshow: --link needs a value (--link=VALUE) (try adshow --help)"},
        {{"--", "--hepl", "/?"}, CommandLine::Info::none, ""},
    };
    for (const Case& c : cases) {
        const DoorSettings s = resolve(c.args);
        EXPECT_EQ(s.info, c.info) << c.args[0];
        EXPECT_EQ(s.error, c.error) << c.args[0];
    }
    // The "--" itself is taken out, and what follows it reaches the kit unchanged.
    EXPECT_EQ(kit(resolve({"--", "--hepl", "/?"})), (std::vector<std::string>{"--hepl", "/?"}));
}

TEST(Settings, TermComesFromTheEnvironment) {
    EXPECT_EQ(resolve({}, {{"TERM", "xterm-256color"}}).term, "xterm-256color");
    // Without the variable the term is an empty text.
    EXPECT_EQ(resolve({}).term, "");
}
