// SPDX-License-Identifier: MIT
// ADSHOW_LINK: which channel stands in for the FOSSIL driver.
#include <sys/un.h>

#include <climits>

#include "common/printable.h"
#include "platform/link.h"

namespace {

// Turns the text of a link setting into a LinkSpec and that into a driver. link_parse cuts the
// value at its first colon, finds the form in form_table, strips a telnet suffix where the form
// takes one and checks the rest by kind; link_create then hands the result to link_open, which
// picks the stdio, serial or socket maker. A refused value gives false or a null pointer, with the
// reason in the caller's error string.
constexpr std::string_view telnet_suffix = ":telnet";
// The door owns the telnet session: it negotiates as a telnet server does.
constexpr std::string_view telnetd_suffix = ":telnetd";
// Shared by the refusals of an empty value, an unknown form and a missing argument, so a new form
// has to be added here as well as to form_table.
constexpr std::string_view forms =
    "use stdio, socket:FD, tcp:HOST:PORT or unix:PATH (each may end in :telnet or :telnetd), "
    "listen:[ADDR:]PORT or serial:PATH";

// One accepted form. Where takes_telnet is false, a trailing :telnet is not stripped and stays
// part of the argument, as in serial:/dev/x:telnet.
struct Form {
    std::string_view name;
    LinkSpec::Kind kind;
    bool takes_telnet;
};

// Read both ways: link_parse goes from name to kind, link_kind_name from kind to name. Names must
// match exactly, in lower case.
constexpr Form form_table[] = {
    {"stdio", LinkSpec::Stdio, true},   {"socket", LinkSpec::Socket, true}, {"tcp", LinkSpec::Tcp, true},
    {"unix", LinkSpec::Unix, true},     {"listen", LinkSpec::Listen, true}, {"serial", LinkSpec::Serial, false},
};

}  // namespace

namespace {

// Nine digits at most, so that to_int cannot overflow: 999999999 fits a 32-bit int. Empty text and
// signs are refused, and leading zeros count towards the nine.
bool all_digits(std::string_view s) {
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks nothing itself, so all_digits must have passed the text first.
int to_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// "HOST:PORT", "[V6]:PORT", or with `optional_host` just "PORT". Empty result: fine.
std::string split_host_port(std::string_view s, bool optional_host, std::string& host, std::uint16_t& port) {
    std::string_view port_text;
    // For [::1]:2323 the ] is at index 4: the host is the three characters before it and the port
    // starts at index 6, past the colon.
    if (!s.empty() && s.front() == '[') {
        const std::size_t close = s.find(']');
        if (close == std::string_view::npos) return "an IPv6 address needs its closing ]";
        host = std::string(s.substr(1, close - 1));
        if (s.size() <= close + 1 || s[close + 1] != ':') return "a port must follow the address, as [::1]:2323";
        port_text = s.substr(close + 2);
    } else {
        // The last colon splits, so ::1:2323 gives the host ::1, whose own colons then bring the
        // request for brackets.
        const std::size_t colon = s.rfind(':');
        if (colon == std::string_view::npos) {
            if (!optional_host) return "expected HOST:PORT";
            // A bare port leaves host untouched; link_parse passes it in empty and fills in the
            // listening address afterwards.
            port_text = s;
        } else {
            host = std::string(s.substr(0, colon));
            if (host.find(':') != std::string::npos) return "put an IPv6 address in brackets, as [::1]:2323";
            port_text = s.substr(colon + 1);
        }
        // Refuses :2323 even where the host is optional: leaving it out means leaving out the
        // colon too.
        if (colon != std::string_view::npos && host.empty()) return "the address before the port is empty";
    }
    if (host.empty() && !optional_host) return "the host is empty";
    // The digit check comes first, since to_int relies on it. It also catches an empty port, as in
    // host: with nothing after it.
    if (!all_digits(port_text) || to_int(port_text) < 1 || to_int(port_text) > 65535)
        return "the port must be a number from 1 to 65535";
    port = static_cast<std::uint16_t>(to_int(port_text));
    return {};
}

// Gives an empty string when the path is acceptable, otherwise the whole message, serial: forms
// included.
std::string check_serial_path(std::string_view path) {
    if (path.empty()) return "serial: needs a device path, as serial:/dev/ttyS%d";
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') continue;
        if (i + 1 < path.size() && (path[i + 1] == 'd' || path[i + 1] == '%')) {
            // Steps over the second character of the pair, so in %%d the second % is not taken for
            // the start of a new %d. A lone % at the end is refused.
            ++i;
            continue;
        }
        return "in a serial path only %d (the port number) and %% may follow %";
    }
    return {};
}

}  // namespace

// On false, error holds the message and parsed may be partly filled, so it must not be used. On
// success error is left as it was.
bool link_parse(std::string_view value, LinkSpec& parsed, std::string& error, std::string_view source) {
    // A spec used before must not leave its host, path or telnet flags in this result.
    parsed = LinkSpec{};
    auto fail = [&](std::string_view why) {
        error = "bad " + std::string(source) + " \"" + printable_text(value) + "\": " + std::string(why);
        return false;
    };
    // An empty ADSHOW_LINK is the default, stdio; an empty --link is a board's macro that gave
    // nothing, which must not pass for a choice.
    if (value.empty()) return source == "ADSHOW_LINK" ? true : fail(forms);

    const std::size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    // Without the test for npos, adding 1 would wrap to 0 and plain stdio would get itself as its
    // argument.
    std::string_view rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
    const Form* form = nullptr;
    for (const Form& f : form_table)
        if (f.name == name) form = &f;
    if (!form) return fail(forms);
    parsed.kind = form->kind;

    if (form->takes_telnet) {
        // For stdio the first colon is already cut off, so stdio:telnetd arrives as telnetd, seven
        // characters against the suffix's eight. The min keeps remove_suffix within the text.
        if (rest.ends_with(telnetd_suffix) || (parsed.kind == LinkSpec::Stdio && rest == telnetd_suffix.substr(1))) {
            rest.remove_suffix(std::min(rest.size(), telnetd_suffix.size()));
            parsed.telnet = parsed.negotiate = true;
        } else if (rest.size() >= telnet_suffix.size() && rest.substr(rest.size() - telnet_suffix.size()) == telnet_suffix) {
            // tcp:bbs:23:telnet arrives as bbs:23:telnet and leaves bbs:23 for the host and port
            // split. Only telnet is set here; negotiate keeps its default.
            rest.remove_suffix(telnet_suffix.size());
            parsed.telnet = true;
        } else if (parsed.kind == LinkSpec::Stdio && rest == "telnet") {
            rest = {};
            parsed.telnet = true;
        }
    }
    // Runs after the suffix is gone, so unix::telnet counts as lacking its argument. A name with
    // no colon at all passes here and is refused by its own case below.
    if (colon != std::string_view::npos && rest.empty() && parsed.kind != LinkSpec::Stdio)
        return fail(std::string(name) + ": needs its argument; " + std::string(forms));

    std::string why;
    switch (parsed.kind) {
    case LinkSpec::Stdio:
        // The second test refuses stdio: with nothing behind the colon; stdio:telnet has an empty
        // rest by now but has set the flag.
        if (!rest.empty() || (colon != std::string_view::npos && !parsed.telnet))
            return fail("stdio takes nothing but :telnet or :telnetd");
        return true;
    case LinkSpec::Socket:
        // Only the number's form is checked here; whether it is an open, connected socket is found
        // out when the link opens.
        if (!all_digits(rest)) return fail("socket: needs a descriptor number, as socket:5");
        parsed.fd = to_int(rest);
        return true;
    case LinkSpec::Tcp:
        why = split_host_port(rest, false, parsed.host, parsed.port);
        if (!why.empty()) return fail("tcp: " + why);
        return true;
    case LinkSpec::Unix:
        if (rest.empty()) return fail("unix: needs a socket path");
        // Leaves room for the terminating NUL: on Linux the field has 108 bytes, so 107 is the
        // longest path. connect_unix copies the path relying on this.
        if (rest.size() >= sizeof(sockaddr_un::sun_path))
            return fail("unix: the socket path is longer than " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) +
                        " bytes");
        // The kernel would end the path at the NUL, or take a leading one for an abstract name.
        if (rest.find('\0') != std::string_view::npos) return fail("unix: the path holds a NUL byte");
        parsed.path = std::string(rest);
        return true;
    case LinkSpec::Listen:
        // A listening link speaks telnet as the server whether or not a suffix was given.
        parsed.telnet = parsed.negotiate = true;
        why = split_host_port(rest, true, parsed.host, parsed.port);
        if (!why.empty()) return fail("listen: " + why);
        if (parsed.host.empty()) parsed.host = "127.0.0.1";
        return true;
    case LinkSpec::Serial:
        why = check_serial_path(rest);
        if (!why.empty()) return fail(why);
        parsed.path = std::string(rest);
        return true;
    }
    return fail(forms);
}

// Null means the value was refused. A socket or stdio driver takes its channel later, in
// open_channel, so a failed connect is not reported through error here.
std::unique_ptr<LinkDriver> link_create(std::string_view value, std::string& error, std::string_view source) {
    LinkSpec parsed;
    if (!link_parse(value, parsed, error, source)) return nullptr;
    return link_open(parsed);
}

std::string_view link_kind_name(LinkSpec::Kind kind) {
    for (const Form& f : form_table)
        if (f.kind == kind) return f.name;
    return "unknown";
}

// Expects a spec that link_parse accepted and does not check it again. Socket, tcp, unix and
// listen all go to the socket driver, which tells them apart by kind.
std::unique_ptr<LinkDriver> link_open(const LinkSpec& parsed) {
    switch (parsed.kind) {
    case LinkSpec::Stdio: return make_stdio_link(parsed.telnet, 0, 1, parsed.negotiate);
    case LinkSpec::Serial: return make_serial_link(parsed.path);
    default: return make_socket_link(parsed);
    }
}

// A value that does not parse counts as not stdio, and its message is dropped.
bool link_uses_stdio(std::string_view value) {
    LinkSpec parsed;
    std::string error;
    return link_parse(value, parsed, error) && parsed.kind == LinkSpec::Stdio;
}
