// Telnet (RFC 854, 855, 857, 858, 860) on the command line's connection.
// This end echoes and runs in character mode, so it offers ECHO and
// SUPPRESS-GO-AHEAD as soon as the client negotiates; it refuses every other
// option, either way, which also stops the subnegotiations (terminal type,
// window size) that would follow. Answers are sent only on a change of
// state, so two ends never answer each other forever.
#include "cli/cli_telnet.h"

namespace {

constexpr uint8_t Iac = 255, Dont = 254, Do = 253, Wont = 252, Will = 251, Sb = 250, Se = 240;
constexpr uint8_t Ip = 244, Brk = 243;
constexpr uint8_t OptEcho = 1, OptSga = 3, OptTimingMark = 6;
constexpr uint8_t CtrlC = 0x03;

void send(std::string* reply, uint8_t verb, uint8_t opt) {
    reply->push_back(char(Iac));
    reply->push_back(char(verb));
    reply->push_back(char(opt));
}

} // namespace

void CliTelnet::option(uint8_t verb, uint8_t opt, std::string* reply) {
    switch(verb) {
    case Do:
        // A timing mark is answered every time: the client drops all output
        // until the answer comes
        if(opt == OptTimingMark) {
            send(reply, Will, opt);
        } else if(opt == OptEcho || opt == OptSga) {
            if(!ours_[opt]) ours_[opt] = true, send(reply, Will, opt);
        } else {
            send(reply, Wont, opt);
        }
        break;
    case Dont:
        if(ours_[opt]) ours_[opt] = false, send(reply, Wont, opt);
        break;
    case Will:
        if(opt == OptSga) {
            if(!theirs_[opt]) theirs_[opt] = true, send(reply, Do, opt);
        } else {
            send(reply, Dont, opt);
        }
        break;
    case Wont:
        if(theirs_[opt]) theirs_[opt] = false, send(reply, Dont, opt);
        break;
    default:
        break;
    }
}

size_t CliTelnet::feed(const uint8_t* in, size_t n, uint8_t* out, std::string* reply) {
    size_t produced = 0;
    for(size_t i = 0; i < n; i++) {
        uint8_t b = in[i];
        switch(state_) {
        case State::Data:
            if(b == Iac) {
                state_ = State::Iac;
                break;
            }
            // A telnet client sends Return as CR NUL: the NUL is no key
            if(!(telnet_ && after_cr_ && b == 0)) out[produced++] = b;
            after_cr_ = b == '\r';
            break;
        case State::Iac:
            state_ = State::Data;
            if(b == Iac) { // A data byte 255
                out[produced++] = b;
                after_cr_ = false;
                break;
            }
            if(!telnet_) {
                // The first command: the client negotiates, so this end says
                // how it works (it echoes, no go-aheads)
                telnet_ = true;
                option(Do, OptEcho, reply);
                option(Do, OptSga, reply);
            }
            if(b == Do || b == Dont || b == Will || b == Wont) {
                verb_ = b;
                state_ = State::Option;
            } else if(b == Sb) {
                state_ = State::Sub;
            } else if(b == Ip || b == Brk) {
                out[produced++] = CtrlC;
                after_cr_ = false;
            }
            // Other commands (NOP, data mark, go-ahead, erase, abort output,
            // are-you-there) change nothing here
            break;
        case State::Option:
            state_ = State::Data;
            option(verb_, b, reply);
            break;
        case State::Sub:
            if(b == Iac) state_ = State::SubIac;
            break;
        case State::SubIac:
            state_ = b == Se ? State::Data : State::Sub;
            break;
        }
    }
    return produced;
}
