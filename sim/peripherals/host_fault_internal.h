// Between the fault entry and the interrupt controller's model.
#pragma once

// Called by the interrupt model inside each interrupt handler's context:
// executes the fault armed by host_fault_inject_in_handler, if any.
void host_fault_strike_in_handler();
