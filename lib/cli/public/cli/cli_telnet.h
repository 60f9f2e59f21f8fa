/*
 * The telnet side of the command line over TCP: a telnet client's option
 * negotiation is taken out of what it sends, Interrupt Process becomes the
 * Ctrl-C the shell looks for, and what must be answered is answered, so
 * that the client goes on. A raw client (nc, socat) never sends the IAC
 * byte and gets nothing of this: its bytes pass unchanged.
 *
 * One filter a connection, used by one thread at a time; nothing here waits.
 */
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

class CliTelnet {
  public:
    // Consumes `in` whole: the typed bytes go to `out` (at most `n`, one
    // for each byte taken at most), the answers for the client are added to
    // `reply`. Returns how many bytes went to `out`.
    size_t feed(const uint8_t* in, size_t n, uint8_t* out, std::string* reply);
    // Whether the client has shown itself a telnet client.
    bool negotiating() const {
        return telnet_;
    }

  private:
    enum class State : uint8_t { Data, Iac, Option, Sub, SubIac };
    void option(uint8_t verb, uint8_t opt, std::string* reply);

    State state_ = State::Data;
    uint8_t verb_ = 0;
    bool telnet_ = false;
    bool after_cr_ = false;
    std::bitset<256> ours_;   // Options this end has agreed to
    std::bitset<256> theirs_; // Options the client has been let do
};
