// The core's fault entry from the host's signals (see host_fault.h).
//
// What the handler may do: it runs on the thread that faulted, on that
// thread's alternate signal stack when it has one (every task's thread
// does, so a stack overflow still gets its report), and may have stopped
// that thread anywhere. So it allocates nothing and takes no lock of the
// host's, only the simulated CPU lock, which is the core's own: recursive
// for a thread that holds it, and taken for real by a thread stopped in a
// wait that had let it go. The firmware's fault handler then writes its
// text and the crash report through the log's raw output, which skips the
// log's mutex in a handler, and resets by re-executing the process
// (execv, which a signal handler may call) or halts in the handler with
// the CPU lock held, which stops every other thread at its next kernel
// call.
#include "peripherals/host_fault.h"

#include "host_fault_internal.h"
#include "peripherals/host_interrupt.h"
#include "peripherals/host_power.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

namespace {

// Configurable fault status bits, as the core latches them.
constexpr uint32_t MmIaccviol = 1u << 0;
constexpr uint32_t MmDaccviol = 1u << 1;
constexpr uint32_t MmMmarvalid = 1u << 7;
constexpr uint32_t BusPreciserr = 1u << 9;
constexpr uint32_t BusImpreciserr = 1u << 10;
constexpr uint32_t BusBfarvalid = 1u << 15;
constexpr uint32_t UsageUndefinstr = 1u << 16;
constexpr uint32_t UsageUnaligned = 1u << 24;
constexpr uint32_t UsageDivbyzero = 1u << 25;

constexpr int FaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// The signal that asks a chosen thread to fault; its value is the kind.
int inject_signal() {
    return SIGRTMIN + 3;
}

struct Entry {
    uint32_t exception;
    HostFaultStatus status;
};

bool sent_from_outside(const siginfo_t* info) {
    return info->si_code <= 0;
}

uint64_t address_of(const siginfo_t* info) {
    return uint64_t(reinterpret_cast<uintptr_t>(info->si_addr));
}

bool is_instruction_fetch(const siginfo_t* info, const void* context) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(context);
    return address_of(info) == uint64_t(uc->uc_mcontext.gregs[REG_RIP]);
#else
    (void)info;
    (void)context;
    return false;
#endif
}

Entry memory_fault(const siginfo_t* info, const void* context) {
    if(sent_from_outside(info)) return {HostExceptionMemManage, {MmDaccviol, 0, 0}};
    // The core keeps no address for an instruction access violation.
    if(is_instruction_fetch(info, context)) return {HostExceptionMemManage, {MmIaccviol, 0, 0}};
    return {HostExceptionMemManage, {MmDaccviol | MmMmarvalid, address_of(info), 0}};
}

Entry bus_fault(const siginfo_t* info) {
    if(sent_from_outside(info)) return {HostExceptionBusFault, {BusImpreciserr, 0, 0}};
    if(info->si_code == BUS_ADRALN) return {HostExceptionUsageFault, {UsageUnaligned, 0, 0}};
    return {HostExceptionBusFault, {BusPreciserr | BusBfarvalid, 0, address_of(info)}};
}

// The FPU interrupt's source (SYSCFG) of a floating-point exception, or -1
// for an integer one.
int fpu_source_of(const siginfo_t* info) {
    if(sent_from_outside(info)) return -1;
    switch(info->si_code) {
    case FPE_FLTINV:
    case FPE_FLTSUB:
        return 0;
    case FPE_FLTDIV:
        return 1;
    case FPE_FLTUND:
        return 2;
    case FPE_FLTOVF:
        return 3;
    case FPE_FLTRES:
        return 5;
    default:
        return -1;
    }
}

// A floating-point exception the FPU interrupt does not take: the FPU gives
// its default result, as the host's does once the exception is masked.
void mask_floating_point_exceptions(void* context) {
#if defined(__x86_64__)
    auto* uc = static_cast<ucontext_t*>(context);
    if(uc->uc_mcontext.fpregs) {
        uc->uc_mcontext.fpregs->mxcsr |= 0x1f80;
        uc->uc_mcontext.fpregs->mxcsr &= ~0x3fu;
        uc->uc_mcontext.fpregs->cwd |= 0x3f;
        uc->uc_mcontext.fpregs->swd &= ~0xffu;
    }
#else
    (void)context;
#endif
}

thread_local int fault_depth = 0;

void fall_back_to_the_hosts_action(int signal, const siginfo_t* info) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    // A real fault comes again as its instruction runs again; a sent one is
    // sent again.
    if(sent_from_outside(info)) raise(signal);
}

void on_fault(int signal, siginfo_t* info, void* context) {
    if(fault_depth++ > 0) host_power_reset();
    Entry entry{};
    switch(signal) {
    case SIGSEGV:
        entry = memory_fault(info, context);
        break;
    case SIGBUS:
        entry = bus_fault(info);
        break;
    case SIGFPE: {
        const int source = fpu_source_of(info);
        if(source < 0) {
            entry = {HostExceptionUsageFault, {UsageDivbyzero, 0, 0}};
            break;
        }
        if(!host_nvic_is_enabled(HostIrqFpu) || !(host_core_get_fpu_exception_sources() & (1u << source))) {
            mask_floating_point_exceptions(context);
            fault_depth--;
            return;
        }
        entry = {16 + HostIrqFpu, {}};
        break;
    }
    default:
        entry = {HostExceptionUsageFault, {UsageUndefinstr, 0, 0}};
        break;
    }
    // Until the firmware enables them, the configurable faults escalate.
    if(entry.exception != 16 + HostIrqFpu && !host_core_configurable_faults_enabled())
        entry.exception = HostExceptionHardFault;
    host_interrupt_enter_fault(entry.exception, entry.status);
    // Only a handler that returned comes here (none is installed yet).
    fault_depth--;
    fall_back_to_the_hosts_action(signal, info);
}

// Real faulting instructions, one per kind. The division by zero is the
// point: UBSan's check of it would end the process before the fault reached
// its handler.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void execute_fault(HostFaultKind kind) {
    switch(kind) {
    case HostFaultKind::Memory: {
        // Inside the lowest pages, which nothing maps.
        volatile uintptr_t address = 0x40;
        *reinterpret_cast<volatile uint32_t*>(address) = 0;
        break;
    }
    case HostFaultKind::Bus: {
        // A page of a file that has no byte there.
        const int fd = int(syscall(SYS_memfd_create, "bus-fault", 0u));
        void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if(page != MAP_FAILED) (void)*static_cast<volatile uint8_t*>(page);
        break;
    }
    case HostFaultKind::Arithmetic: {
        // Both unknown to the compiler, so that it divides.
        volatile int dividend = 1;
        volatile int zero = 0;
        volatile int quotient = dividend / zero;
        (void)quotient;
        break;
    }
    case HostFaultKind::Instruction:
        __builtin_trap();
    }
}

void on_inject(int, siginfo_t* info, void*) {
    execute_fault(HostFaultKind(info->si_value.sival_int));
}

std::atomic<int> armed_for_handler{-1};

// The id of the host thread whose name is `name` (cut as the host cuts it),
// or 0.
pid_t thread_named(std::string_view name) {
    if(name.size() > 15) name = name.substr(0, 15);
    DIR* tasks = opendir("/proc/self/task");
    if(!tasks) return 0;
    pid_t found = 0;
    while(dirent* task = readdir(tasks)) {
        if(task->d_name[0] == '.') continue;
        char path[300];
        snprintf(path, sizeof(path), "/proc/self/task/%s/comm", task->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if(fd < 0) continue;
        char comm[32];
        const ssize_t size = read(fd, comm, sizeof(comm));
        close(fd);
        if(size <= 0) continue;
        size_t length = size_t(size);
        if(comm[length - 1] == '\n') length--;
        if(std::string_view(comm, length) == name) {
            found = pid_t(atoi(task->d_name));
            break;
        }
    }
    closedir(tasks);
    return found;
}

} // namespace

void host_fault_entry_install() {
    sigset_t ours;
    sigemptyset(&ours);
    // Handlers may run inside each other: a fault in a fault's handler must
    // reach it to reset, and a reset from a handler re-executes with this
    // mask.
    struct sigaction action {};
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = on_fault;
    for(int signal : FaultSignals) {
        sigaction(signal, &action, nullptr);
        sigaddset(&ours, signal);
    }
    action.sa_sigaction = on_inject;
    sigaction(inject_signal(), &action, nullptr);
    sigaddset(&ours, inject_signal());
    pthread_sigmask(SIG_UNBLOCK, &ours, nullptr);
}

bool host_fault_kind_of(std::string_view name, HostFaultKind& kind) {
    constexpr struct {
        std::string_view name;
        HostFaultKind kind;
    } kinds[] = {
        {"memory", HostFaultKind::Memory},
        {"bus", HostFaultKind::Bus},
        {"arithmetic", HostFaultKind::Arithmetic},
        {"instruction", HostFaultKind::Instruction},
    };
    for(const auto& row : kinds)
        if(row.name == name) {
            kind = row.kind;
            return true;
        }
    return false;
}

bool host_fault_inject(HostFaultKind kind, std::string_view thread) {
    const pid_t tid = thread_named(thread);
    if(tid == 0) return false;
    siginfo_t info{};
    info.si_signo = inject_signal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_int = int(kind);
    return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, inject_signal(), &info) == 0;
}

bool host_fault_thread_exists(std::string_view thread) {
    return thread_named(thread) != 0;
}

void host_fault_inject_in_handler(HostFaultKind kind) {
    armed_for_handler.store(int(kind));
}

void host_fault_strike_in_handler() {
    if(armed_for_handler.load(std::memory_order_relaxed) < 0) return;
    const int kind = armed_for_handler.exchange(-1);
    if(kind >= 0) execute_fault(HostFaultKind(kind));
}
