#include "Confinement.h"

#include <linux/futex.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace Confinement {

namespace {

bool setLimit(int resource, rlim_t soft, rlim_t hard, const char* name, std::string& why)
{
    const rlimit limit{soft, hard};
    if (setrlimit(resource, &limit) != 0) {
        why = std::string("cannot bound ") + name + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

bool limitResources(std::string& why)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow reserves terabytes of addresses at the start: in the
    // sanitizer's build the heap cap of the Lua state and the wall clock bound memory alone.
    const bool addressSpace = true;
#else
    const bool addressSpace =
        setLimit(RLIMIT_AS, kAddressSpaceBytes, kAddressSpaceBytes, "the address space", why);
#endif
    // The processor time's hard bound lies a second past the soft one: SIGXCPU at the soft
    // bound ends the process, SIGKILL at the hard one ends it if SIGXCPU could not.
    return addressSpace &&
           setLimit(RLIMIT_CPU, kProcessorSeconds, kProcessorSeconds + 1, "the processor time", why) &&
           setLimit(RLIMIT_FSIZE, 0, 0, "the files written", why) &&
           setLimit(RLIMIT_CORE, 0, 0, "core files", why) &&
           setLimit(RLIMIT_NPROC, 0, 0, "new processes", why) &&
           setLimit(RLIMIT_MEMLOCK, 0, 0, "locked memory", why);
}

bool filterSystemCalls(std::string& why)
{
    std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_KILL_PROCESS),
                                                            &seccomp_release);
    if (!filter) {
        why = "the system-call filter could not be set: it could not be made";
        return false;
    }
    scmp_filter_ctx ctx = filter.get();
    int rc = 0;
    auto allow = [&](int call) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 0);
        }
    };
    auto allowWith = [&](int call, scmp_arg_cmp comparison) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, call, 1, comparison);
        }
    };
    // Its own pipes only.
    allowWith(SCMP_SYS(read), SCMP_A0(SCMP_CMP_EQ, 0));
    allowWith(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, 1));
    allowWith(SCMP_SYS(write), SCMP_A0(SCMP_CMP_EQ, 2));
    // Memory, never executable.
    allow(SCMP_SYS(brk));
    allowWith(SCMP_SYS(mmap), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allowWith(SCMP_SYS(mprotect), SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    allow(SCMP_SYS(munmap));
    allow(SCMP_SYS(mremap));
    allow(SCMP_SYS(madvise));
    // The ways out, and what the C library's exit and a signal's return need.
    allow(SCMP_SYS(exit));
    allow(SCMP_SYS(exit_group));
    allow(SCMP_SYS(rt_sigreturn));
    allow(SCMP_SYS(clock_gettime));
    // The C++ runtime's one-time set-ups (the first exception thrown) wake waiters on a
    // word of the process's own memory.
    allowWith(SCMP_SYS(futex), SCMP_A1(SCMP_CMP_MASKED_EQ, FUTEX_PRIVATE_FLAG, FUTEX_PRIVATE_FLAG));
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own work in the sanitizer build, which is never shipped: at its end
    // the address sanitizer looks at the thread's signal stack, and the undefined-behaviour
    // sanitizer tests whether memory is readable by writing it into a pipe of its own.
    allow(SCMP_SYS(sigaltstack));
    allow(SCMP_SYS(pipe2));
    allow(SCMP_SYS(close));
    allowWith(SCMP_SYS(write), SCMP_A0(SCMP_CMP_GE, 3));
    allowWith(SCMP_SYS(read), SCMP_A0(SCMP_CMP_GE, 3));
#endif
    if (rc == 0) {
        rc = seccomp_load(ctx);
    }
    if (rc != 0) {
        why = std::string("the system-call filter could not be set: ") + std::strerror(-rc);
        return false;
    }
    return true;
}

} // namespace Confinement
