// SPDX-License-Identifier: MIT
// A small driver for file_runs_bench.py: FILE to standard output (a socket, taken as the caller's
// link socket:1) by the link's file runs, as the door sends an ad, so that strace counts the link's
// own system calls and the script times it beside `cat` and `sendfile_cat`.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/link.h"

namespace {

// Sends FILE through a socket link on descriptor 1, in half-open runs from at to at + run, until
// the file ends, the carrier drops or a result comes back with ended set. Without --some a run is
// one transmit_file_run call; with it, transmit_file_some is called again for what is left of the
// run. The socket's mode and the zero-copy setting are both fixed before the link is made.
constexpr const char* usage =
    "usage: file_runs FILE [--run=BYTES] [--some] [--telnet] [--copy] [--way=blocking|nonblocking|buffer]\n"
    "Sends FILE to standard output, which must be a connected stream socket, in runs of BYTES\n"
    "(default 262144) through the caller's link (socket:1), each by transmit_file_run.\n"
    "  --some    each run offered to transmit_file_some until taken, with an idle wait whenever it\n"
    "            took less (as a sender that draws meanwhile)\n"
    "  --telnet  telnet framing (FFh doubled)\n"
    "  --copy    give the link the sender's copy of the bytes (the file mapped)\n"
    "  --way     blocking: the socket as it came (a board's); nonblocking: made non-blocking first\n"
    "            (a socket the door made); buffer: never the kernel's copy\n";

int fail(const std::string& why) {
    std::fprintf(stderr, "file_runs: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = nullptr;
    std::uint64_t run = 256 * 1024;
    bool telnet = false, copy = false, some = false;
    std::string_view way = "blocking";
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--telnet") telnet = true;
        else if (a == "--some") some = true;
        else if (a == "--copy") copy = true;
        else if (a.rfind("--run=", 0) == 0) run = std::strtoull(argv[i] + 6, nullptr, 10);
        else if (a.rfind("--way=", 0) == 0) way = a.substr(6);
        else if (!a.empty() && a[0] != '-' && !path) path = argv[i];
        else return fail("unknown argument " + std::string(a) + "\n" + usage);
    }
    // A run of 0 would never advance at in the loop below; strtoull also gives 0 for text with no
    // number, so --run=abc ends here.
    if (!path || run == 0 || (way != "blocking" && way != "nonblocking" && way != "buffer"))
        return fail(std::string("bad arguments\n") + usage);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return fail(std::string(path) + ": " + std::strerror(errno));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint8_t* bytes = nullptr;
    // mmap refuses a length of 0, so an empty file stays unmapped; the sending loop has nothing to
    // do for it.
    if (copy && size > 0) {
        void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) return fail(std::string("cannot map ") + path + ": " + std::strerror(errno));
        bytes = static_cast<const std::uint8_t*>(m);
    }
    if (way == "nonblocking") ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    link_set_zero_copy(way == "buffer" ? ZeroCopy::off : ZeroCopy::automatic);
    LinkSpec parsed;
    parsed.kind = LinkSpec::Socket;
    parsed.fd = 1;
    parsed.telnet = telnet;
    auto link = make_socket_link(parsed);
    if (link->initialise(0) != fossil_signature) return fail(static_cast<FdLink&>(*link).describe());
    auto& fd_link = static_cast<FdLink&>(*link);
    for (std::uint64_t at = 0; at < size && fd_link.carrier(); at += run) {
        // The last run is cut to the file's end: 600000 bytes in runs of 262144 end at 262144,
        // 524288 and 600000.
        const FileRun r{fd, at, std::min(at + run, size), bytes ? bytes + at : nullptr};
        if (!some) {
            if (fd_link.transmit_file_run(0, r).ended) break;
            continue;
        }
        FileSent s;
        // The wait is the loop's step, so it comes only after a partial take; a run taken whole
        // leaves by the break before it.
        for (FileRun rest = r; rest.from < rest.to && fd_link.carrier(); idle_wait(10)) {
            s = fd_link.transmit_file_some(0, rest);
            rest.from += s.taken;
            // Kept in step with from, so that the pointer still stands at the byte of that file
            // offset.
            if (rest.bytes) rest.bytes += s.taken;
            if (s.ended || rest.from == rest.to) break;
        }
        // The break above leaves only the inner loop; s is declared outside it so that an ended
        // link stops the remaining runs too.
        if (s.ended) break;
    }
    link->deinitialise(0);
    return 0;
}
