/*
 * Plays a small command line over the Cli channel. Incoming records open or close the one session
 * of the process, or type into it: typed text is echoed and gathered into a line, and a carriage
 * return or a line feed runs that line. Replies are built under the session's mutex and sent after
 * it is released, cut into records. The control command sl-cli reads the same session, hangs it up
 * or floods the channel with text.
 */
#include "coprocessor/coprocessor_cli.h"
#include "intercom_protocol/intercom_channels.h"

#include "peer_api/control_commands.h"
#include "version/version.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string_view>

namespace {

constexpr uint8_t CliChannel = IntercomChannelIdCli;
// The low six bits of a record's first byte hold the payload length, so 63 is the most one record
// can carry; the top two bits tell the kind of record.
constexpr size_t DataMax = 63;
constexpr uint8_t Spawn = 0x00;
constexpr uint8_t Disconnect = 0x40;
constexpr uint8_t Data = 0x80;
constexpr const char* Prompt = "917> ";

// Guarded by its mutex, since the receive handler and the control command both use it. The typed
// count runs on across sessions; a new Spawn clears only the line.
struct Session {
    std::mutex mutex;
    bool open = false;
    std::string line;
    uint64_t typed = 0;
    std::chrono::steady_clock::time_point boot = std::chrono::steady_clock::now();
};

Session& session() {
    static Session instance;
    return instance;
}

// 130 characters leave as records of 63, 63 and 4, the last one headed 0x84. Empty text sends
// nothing and counts as success; after a failure the earlier pieces have already gone out.
bool send_text(Coprocessor& coprocessor, std::string_view text) {
    uint8_t message[1 + DataMax];
    while(!text.empty()) {
        size_t n = std::min(text.size(), DataMax);
        message[0] = uint8_t(Data | n);
        std::copy_n(text.data(), n, message + 1);
        if(!coprocessor.send(CliChannel, {message, 1 + n})) return false;
        text.remove_prefix(n);
    }
    return true;
}

struct CliCommand {
    const char* name;
    const char* help;
};
// Feeds the help text only: run() compares the names itself, so a new command needs a row here and
// a branch there.
constexpr CliCommand commands[] = {
    {"help", "this list"},
    {"version", "the firmware build"},
    {"uptime", "seconds since the last reset"},
    {"exit", "end the session"},
};

// Runs one line; returns its output and whether the session ends.
std::string run(Session& s, const std::string& line, bool* ends) {
    // A terminal that ends lines with both CR and LF gets here on the second byte, and sees just
    // one more prompt.
    if(line.empty()) return "";
    if(line == "help") {
        std::string out;
        for(const CliCommand& command : commands)
            out += std::string(command.name) + " - " + command.help + "\r\n";
        return out;
    }
    if(line == "version")
        return std::string("SiWG917 simulated, firmware ") + version_get_githash(version_get()) + "\r\n";
    if(line == "uptime") {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - s.boot);
        return "up " + std::to_string(seconds.count()) + " s\r\n";
    }
    if(line == "exit") {
        *ends = true;
        return "bye\r\n";
    }
    return "unknown command \"" + line + "\", try help\r\n";
}

std::string cli_command(std::span<const std::string_view> args, void* context) {
    auto& coprocessor = *static_cast<Coprocessor*>(context);
    if(args.size() == 1 && args[0] == "status") return board::control_reply_ok(coprocessor_cli_status());
    if(args.size() == 1 && args[0] == "hangup") {
        {
            std::lock_guard lock(session().mutex);
            session().open = false;
        }
        return coprocessor.send(CliChannel, std::span<const uint8_t>(&Disconnect, 1))
                   ? board::control_reply_ok()
                   : board::control_reply_error("link down");
    }
    if(args.size() == 2 && args[0] == "flood") {
        size_t bytes = 0;
        // Parsing stops at the first character that is no digit, so "12k" is caught by the end
        // check and not by the error code.
        auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), bytes);
        if(ec != std::errc() || end != args[1].data() + args[1].size())
            return board::control_reply_error("BYTES must be a whole number");
        // The text is built whole before it goes: a bound keeps one command
        // from taking all the memory
        if(bytes > CoprocessorCliFloodMax)
            return board::control_reply_error("BYTES must be at most " + std::to_string(CoprocessorCliFloodMax));
        return coprocessor_cli_flood(coprocessor, bytes) ? board::control_reply_ok()
                                                         : board::control_reply_error("link down");
    }
    return board::control_reply_error("usage: sl-cli status|flood BYTES|hangup");
}

} // namespace

void coprocessor_cli_receive(Coprocessor& coprocessor, std::span<const uint8_t> record, void*) {
    // The length in the first byte must match the record: 0x85 needs six bytes in all. Spawn and
    // Disconnect have zero length bits, so they pass only as single bytes.
    if(record.empty() || record.size() != size_t(1 + (record[0] & 0x3F))) return;
    Session& s = session();
    std::string reply;
    bool ends = false;
    {
        std::lock_guard lock(s.mutex);
        if(record[0] == Spawn) {
            s.open = true;
            // A Spawn on an open session starts afresh and forgets a half-typed line.
            s.line.clear();
            reply = std::string("\r\nSiWG917 command line\r\n") + Prompt;
        } else if(record[0] == Disconnect) {
            s.open = false;
        } else if((record[0] & 0xC0) == Data && s.open) {
            s.typed += record.size() - 1;
            for(uint8_t c : record.subspan(1)) {
                if(c == '\r' || c == '\n') {
                    reply += "\r\n" + run(s, s.line, &ends);
                    s.line.clear();
                    // After exit the rest of the record is dropped and no prompt follows.
                    if(ends) break;
                    reply += Prompt;
                } else if(c == 0x7F || c == 0x08) {
                    if(!s.line.empty()) {
                        s.line.pop_back();
                        // Step back, overwrite with a blank, step back again: this rubs the
                        // character out on the terminal.
                        reply += "\b \b";
                    }
                } else if(c >= 0x20 && c < 0x7F) {
                    s.line += char(c);
                    reply += char(c);
                }
            }
            if(ends) s.open = false;
        }
    }
    if(!reply.empty()) send_text(coprocessor, reply);
    // Goes last, so that "bye" arrives while the other side still has its session.
    if(ends) coprocessor.send(CliChannel, std::span<const uint8_t>(&Disconnect, 1));
}

bool coprocessor_cli_flood(Coprocessor& coprocessor, size_t bytes) {
    std::string text;
    for(size_t i = 0; i < bytes; i++)
        text += char('a' + i % 26);
    return send_text(coprocessor, text);
}

std::string coprocessor_cli_status() {
    Session& s = session();
    std::lock_guard lock(s.mutex);
    return std::string("session=") + (s.open ? "open" : "closed") + " typed=" + std::to_string(s.typed);
}

void coprocessor_cli_commands_add(board::ControlCommandTable& control, Coprocessor& coprocessor) {
    static constexpr board::ControlCommand rows[] = {{"sl-cli", cli_command}};
    control.add(rows, &coprocessor);
}
