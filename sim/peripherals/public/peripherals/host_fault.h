// The core's fault entry as the host raises it. A memory fault, bus error,
// arithmetic fault or illegal instruction of the process (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL) enters, on the thread that faulted, the vector of the
// exception the core takes for it, with the fault status registers latched:
//   SIGSEGV  MemManage, data access violation at the address (instruction
//            access violation when the address is the instruction's own)
//   SIGBUS   BusFault, precise data access at the address; a misaligned
//            access is a UsageFault (unaligned access)
//   SIGFPE   UsageFault, division by zero; a floating-point exception
//            raises the FPU interrupt when its source and line are enabled,
//            and is masked otherwise, as the FPU then takes its default
//   SIGILL   UsageFault, undefined instruction
// A signal sent from outside (`kill -SEGV`) is the same fault without a
// valid address (a bus error then imprecise). Before the firmware enables
// the configurable faults, every one escalates to HardFault. A fault inside
// a fault's handler locks the core up, and the board resets.
#pragma once

#include <string_view>

enum class HostFaultKind { Memory, Bus, Arithmetic, Instruction };

// Installs the entry for the process. The firmware executable calls it
// once, on its first thread, before any other starts.
void host_fault_entry_install();

// The kind of a name ("memory", "bus", "arithmetic", "instruction").
bool host_fault_kind_of(std::string_view name, HostFaultKind& kind);

// Makes the host thread of that name (a task's thread carries the task's
// name, cut to 15 characters) execute a faulting instruction of the kind,
// wherever it is. False when no thread has the name.
bool host_fault_inject(HostFaultKind kind, std::string_view thread);
bool host_fault_thread_exists(std::string_view thread);
// The next simulated interrupt handler, on whichever board thread raises
// it, executes a faulting instruction of the kind inside the handler.
void host_fault_inject_in_handler(HostFaultKind kind);
