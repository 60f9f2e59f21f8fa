// A chip's end of a line to the microcontroller, as the board wires it: a
// chip model names no pin of the board, it is handed the lines it sits on.
#pragma once

#include <cstdint>

// What the microcontroller drives onto a line.
enum class SimPinLine : uint8_t { Released, Low, High };

// Called on the thread that changed what the microcontroller drives (also
// when the result is the same).
using SimPinWatch = void (*)(SimPinLine line, void* context);

class SimPin {
  public:
    // Any host thread.
    virtual SimPinLine line() = 0;
    // The level on the line as the microcontroller's input sees it.
    virtual bool level() = 0;
    // The chip drives the line; an edge may raise the line's interrupt.
    virtual void drive(bool level) = 0;
    virtual void watch(SimPinWatch watch, void* context) = 0;
    // Whether an edge the chip drives can be taken: the line's external
    // interrupt is unmasked.
    virtual bool edge_unmasked() = 0;

  protected:
    ~SimPin() = default;
};
