// SPDX-License-Identifier: MIT
// A test-only launcher: runs a program on which getsockopt(SOL_SOCKET, SO_MEMINFO) fails with
// ENOPROTOOPT, as on a kernel that does not have it (before Linux 4.12), and every other call
// behaves as usual. The end-to-end tests use it to drive the link's way for a socket whose room
// cannot be told. Usage: without_meminfo PROGRAM [ARGS...]. Never installed.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

#if defined(__x86_64__)
constexpr unsigned this_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned this_arch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned this_arch = 0;  // no filter written for this machine: the tests skip
#endif

// The low 32 bits of a call's argument (the level and option are ints).
constexpr unsigned arg_low(int n) {
    return static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * n) +
           (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: without_meminfo PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    if (this_arch == 0) {
        std::fputs("without_meminfo: no filter for this machine\n", stderr);
        return 77;
    }
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, this_arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getsockopt, 0, 5),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(1)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg_low(2)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SO_MEMINFO, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOPROTOOPT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::fprintf(stderr, "without_meminfo: the filter cannot be set: %s\n", std::strerror(errno));
        return 77;  // as above: the tests skip
    }
    ::execvp(argv[1], argv + 1);
    std::fprintf(stderr, "without_meminfo: %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
