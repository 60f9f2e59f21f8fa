// The "tls_crypto_test" command from a shell, over the service and the
// simulated co-processor: failures, recovery, the end of a series of 64
// failures, and Ctrl+C.
#include "tls_crypto/testing/tls_crypto_test_support.h"

#include "cli/cli_registry.h"
#include "coprocessor/coprocessor_tls_crypto.h"
#include "rova_hal/rova_hal_random.h"
#include "cli/testing/shell_harness.h"

#include <cctype>
#include <optional>

// Runs the signing test command in a simulated shell and judges it by the text it prints. A script
// given to the simulated co-processor makes signatures fail, and an empty script makes them work
// again. One test lets the failures end early and checks the reported count; the other lets them
// reach the limit of 64. Both finish with Ctrl+C and wait for the prompt.
extern "C" void cli_command_tls_crypto_test(PipeSide* pipe, RovaString* args, void* context);

namespace {

// The colour codes are part of the match: 31 is red here, while 32 (green) marks recovery and 33
// (yellow) the end of a series.
const std::string Failed = "\033[31mFailed to sign data\r\n\033[0m";

// The whole number of `text` between `before` and `after`, which must be all
// of it.
std::optional<unsigned long> number_between(const std::string& text, const std::string& before,
                                            const std::string& after) {
    // The size test demands at least one character between the two pieces and also rejects a text
    // in which they overlap.
    if(!text.starts_with(before) || !text.ends_with(after) || text.size() <= before.size() + after.size())
        return std::nullopt;
    const std::string digits = text.substr(before.size(), text.size() - before.size() - after.size());
    // Checked by hand because stoul would accept leading blanks, a sign or trailing letters.
    for(char c : digits)
        if(!isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::stoul(digits);
}

// Counts pieces that do not overlap: "aa" occurs twice in "aaaa". The piece must not be empty, or
// the search would never advance.
size_t count_of(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for(size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        count++;
    return count;
}

class TlsCryptoCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        rova_hal_random_init();
        tls_crypto_test_start();
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "tls_crypto_test", CliCommandFlagDefault, cli_command_tls_crypto_test,
                                    nullptr, 2048);
    }
    void TearDown() override {
        // The co-processor and the service live as long as the process, so a script left in place
        // would make the next test's signatures fail.
        coprocessor_tls_crypto_set_script({});
        cli_registry_free(registry);
    }

    FakeLoader loader;
    CliRegistry* registry = nullptr;
};

TEST_F(TlsCryptoCommandTest, FailuresThenRecoveryThenCtrlC) {
    CoprocessorTlsCryptoScript failing;
    failing.error = TlsCryptoStatusErrorInternal;
    failing.delay_ms = 20; // well under 64 failures before the recovery
    coprocessor_tls_crypto_set_script(failing);
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("tls_crypto_test\r");
    shell.wait_for_text(Failed);
    coprocessor_tls_crypto_set_script({});
    std::string out = shell.wait_for_text(" errors\r\n\033[0m");
    // The output still begins with red failures, so the check starts at the last green code.
    const size_t recovered = out.rfind("\033[32m");
    ASSERT_NE(recovered, std::string::npos) << ShellHarness::escaped(out);
    auto errors = number_between(out.substr(recovered), "\033[32mRecovered after ", " errors\r\n\033[0m");
    ASSERT_TRUE(errors) << ShellHarness::escaped(out);
    // Every failure before the recovery is counted, the first one included.
    EXPECT_EQ(*errors, count_of(out, Failed) + 1);
    EXPECT_LT(*errors, 64u);

    shell.type("\x03");
    out = shell.wait_for_text(shell.prompt_text());
    // Signatures succeed by now, so no failure may appear between the recovery and the prompt.
    EXPECT_EQ(out.find("Failed"), std::string::npos) << ShellHarness::escaped(out);
}

TEST_F(TlsCryptoCommandTest, SixtyFourFailuresEndASeries) {
    CoprocessorTlsCryptoScript failing;
    failing.error = TlsCryptoStatusErrorInternal;
    coprocessor_tls_crypto_set_script(failing);
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("tls_crypto_test\r");
    std::string out = shell.wait_for_text(" s, retrying ...\r\n\033[0m");
    // Nothing was consumed since the command was typed, so all 64 failures are in this output and
    // none is added.
    EXPECT_EQ(count_of(out, Failed), 64u);
    const size_t max = out.rfind("\033[33mMax error count reached in ");
    ASSERT_NE(max, std::string::npos) << ShellHarness::escaped(out);
    // The limit must be reported directly after the last failure, with no other text between them.
    EXPECT_TRUE(out.substr(0, max).ends_with(Failed)) << ShellHarness::escaped(out);
    EXPECT_TRUE(number_between(out.substr(max), "\033[33mMax error count reached in ", " s, retrying ...\r\n\033[0m"))
        << ShellHarness::escaped(out);
    // Ctrl+C during the pause ends it before the next signature.
    shell.type("\x03");
    shell.wait_for_text(shell.prompt_text());
}

} // namespace
