// A telnet client's bytes through the command line's filter: what reaches
// the shell, and what the client is answered.
#include "cli/cli_telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One string per byte: joined with +, a hex escape cannot run on into a following letter such as
// `b`.
const std::string Iac = "\xff", Do = "\xfd", Dont = "\xfe", Will = "\xfb", Wont = "\xfc";
const std::string Sb = "\xfa", Se = "\xf0", Ip = "\xf4";
const std::string Echo = "\x01", Sga = "\x03", TimingMark = "\x06", Ttype = "\x18", Naws = "\x1f", Status = "\x05";
// Built by count, since a plain literal holding just a NUL would convert to an empty string.
const std::string Nul = std::string(1, '\0');

std::string cmd(const std::string& verb, const std::string& opt) {
    return Iac + verb + opt;
}

// Feeds each piece in turn; the typed bytes and the answers.
std::pair<std::string, std::string> run(CliTelnet& t, const std::vector<std::string>& pieces) {
    std::string typed, reply;
    for(const auto& p : pieces) {
        // feed is told no size for its output, so it must not write more bytes than it was given;
        // n is how many it wrote.
        std::string out(p.size(), '?');
        size_t n = t.feed(reinterpret_cast<const uint8_t*>(p.data()), p.size(), reinterpret_cast<uint8_t*>(out.data()),
                          &reply);
        typed += out.substr(0, n);
    }
    return {typed, reply};
}

} // namespace

TEST(CliTelnet, NegotiationIsTakenOutAndAnswered) {
    // What this end offers when the client first negotiates
    const std::string hello = cmd(Will, Echo) + cmd(Will, Sga);
    // The pieces of `in` go one by one to the same filter, so a command may be cut anywhere. A
    // client that never negotiates keeps its bytes, a NUL after CR included; for a negotiating one
    // that NUL is dropped and a doubled 255 becomes one typed byte. Repeats get no answer: of two
    // WILL SGA only the first draws DO SGA.
    struct Case {
        const char* name;
        std::vector<std::string> in;
        std::string typed, reply;
    } cases[] = {
        {"raw client", {"help\r\n\x03 \r" + Nul + "\xfe"}, "help\r\n\x03 \r" + Nul + "\xfe", ""},
        {"a client's opening",
         {cmd(Do, Sga) + cmd(Will, Ttype) + cmd(Will, Naws) + cmd(Do, Status) + "ls\r" + Nul},
         "ls\r",
         hello + cmd(Dont, Ttype) + cmd(Dont, Naws) + cmd(Wont, Status)},
        {"terminal type subnegotiation", {Iac + Sb + Ttype + Nul + "xterm" + Iac + Se + "ps"}, "ps", hello},
        {"subnegotiation with an escaped 255",
         {Iac + Sb + Naws + Nul + "\x50" + Iac + Iac + "\x18" + Iac + Se + "x"},
         "x",
         hello},
        {"interrupt with a timing mark, twice",
         {"log\r\n" + Iac + Ip + cmd(Do, TimingMark), Iac + Ip + cmd(Do, TimingMark)},
         "log\r\n\x03\x03",
         hello + cmd(Will, TimingMark) + cmd(Will, TimingMark)},
        {"commands split over reads",
         {Iac, Do, Sga + "a", Iac, Iac, "b" + Iac + Sb + Ttype, Iac, Se + "c"},
         "a\xff"
         "bc",
         hello},
        {"answers only on a change",
         {cmd(Do, Echo) + cmd(Will, Sga) + cmd(Will, Sga) + cmd(Dont, Echo) + cmd(Dont, Echo) + cmd(Wont, Ttype) +
          cmd(Wont, Sga)},
         "",
         hello + cmd(Do, Sga) + cmd(Wont, Echo) + cmd(Dont, Sga)},
        {"other commands change nothing", {Iac + "\xf1" + Iac + "\xf6" + "q" + Iac + "\xf9"}, "q", hello},
    };
    for(const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh filter, as the option state carries over from one feed to the next.
        CliTelnet t;
        auto [typed, reply] = run(t, tc.in);
        EXPECT_EQ(typed, tc.typed);
        EXPECT_EQ(reply, tc.reply);
        // The first command of whatever kind draws the greeting, so an empty reply means that none
        // was seen.
        EXPECT_EQ(t.negotiating(), !tc.reply.empty());
    }
}
