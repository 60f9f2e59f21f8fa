// The command registry: adding, replacing, deleting and looking up commands.
#include "cli/cli_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Each fixture test fills a new registry and reads it back, either by copying one entry out or by
// collecting all names under the lock. The two command bodies are never run: they are distinct
// addresses, so a lookup can show which registration it found. Misuse is tested through death
// tests, and the stop check for long-running commands is tested apart from the registry, over a
// pipe installed as the thread's own standard streams.
void body_a(PipeSide*, RovaString*, void*) {}
void body_b(PipeSide*, RovaString*, void*) {}

class CliRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        registry = cli_registry_alloc();
    }
    void TearDown() override {
        cli_registry_free(registry);
    }

    std::set<std::string> names() {
        std::set<std::string> all;
        // The lock is held for the whole walk, so the map cannot change under the iterator. Names
        // are copied into a sorted set, which makes the result independent of the hash map's order
        // and usable after the unlock.
        cli_registry_lock(registry);
        for(const auto& [name, command] : *cli_registry_get_commands(registry))
            all.insert(name);
        cli_registry_unlock(registry);
        return all;
    }

    CliRegistry* registry = nullptr;
};

TEST_F(CliRegistryTest, LookupCopiesTheEntryOut) {
    int context = 0;
    cli_registry_add_command_ex(registry, "alpha", CliCommandFlagInsomniaSafe, body_a, &context, 2048);
    cli_registry_add_command(registry, "beta", CliCommandFlagDefault, body_b, nullptr);

    CliRegistryCommand command{};
    ASSERT_TRUE(cli_registry_get_command(registry, "alpha", &command));
    EXPECT_EQ(command.execute_callback, body_a);
    EXPECT_EQ(command.context, &context);
    EXPECT_EQ(command.flags, CliCommandFlagInsomniaSafe);
    EXPECT_EQ(command.stack_depth, 2048u);
    EXPECT_EQ(command.run_semaphore, nullptr);

    ASSERT_TRUE(cli_registry_get_command(registry, "beta", &command));
    EXPECT_EQ(command.stack_depth, 4096u);

    CliRegistryCommand untouched{};
    // The 77 is a marker: if a failed lookup wrote to the result, even only to clear it, the value
    // would be lost.
    untouched.stack_depth = 77;
    EXPECT_FALSE(cli_registry_get_command(registry, "gamma", &untouched));
    EXPECT_EQ(untouched.stack_depth, 77u);
    // A prefix of "alpha" must not match, as names are compared whole.
    EXPECT_FALSE(cli_registry_get_command(registry, "alph", &untouched));
    EXPECT_EQ(names(), (std::set<std::string>{"alpha", "beta"}));
}

TEST_F(CliRegistryTest, AddingAnExistingNameReplacesEverything) {
    int one = 1, two = 2;
    // The first registration is exclusive and the second is not, so the replacement must also drop
    // the run semaphore, not just overwrite the callback, context, flags and stack size.
    cli_registry_add_command_ex(registry, "cmd", CliCommandFlagExclusive, body_a, &one, 1024);
    cli_registry_add_command_ex(registry, "cmd", CliCommandFlagParallelUnsafe, body_b, &two, 8192);
    CliRegistryCommand command{};
    ASSERT_TRUE(cli_registry_get_command(registry, "cmd", &command));
    EXPECT_EQ(command.execute_callback, body_b);
    EXPECT_EQ(command.context, &two);
    EXPECT_EQ(command.flags, CliCommandFlagParallelUnsafe);
    EXPECT_EQ(command.stack_depth, 8192u);
    EXPECT_EQ(command.run_semaphore, nullptr);
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(CliRegistryTest, ExclusiveCommandsGetAFreeRunSemaphore) {
    cli_registry_add_command(registry, "once", CliCommandFlagExclusive, body_a, nullptr);
    CliRegistryCommand command{};
    ASSERT_TRUE(cli_registry_get_command(registry, "once", &command));
    ASSERT_NE(command.run_semaphore, nullptr);
    // A count of 1 lets the first run take the semaphore at once, while a second has to wait or
    // give up until it is released.
    EXPECT_EQ(rova_semaphore_get_count(command.run_semaphore), 1u);
}

TEST_F(CliRegistryTest, DeleteTrimsAndReadsSpacesAsUnderscores) {
    cli_registry_add_command(registry, "free_blocks", CliCommandFlagDefault, body_a, nullptr);
    cli_registry_add_command(registry, "gpio", CliCommandFlagDefault, body_a, nullptr);
    cli_registry_add_command(registry, "otp", CliCommandFlagExclusive, body_a, nullptr);

    // Trimming comes before the replacement: " \tfree blocks\r\n" becomes "free blocks", then
    // "free_blocks". The other way round, the leading space would turn into an underscore and the
    // name would not be found.
    cli_registry_delete_command(registry, " \tfree blocks\r\n");
    cli_registry_delete_command(registry, "absent");
    EXPECT_EQ(names(), (std::set<std::string>{"gpio", "otp"}));
    // This entry owns a run semaphore, so deleting it takes a different path from the plain ones.
    cli_registry_delete_command(registry, "otp");
    cli_registry_delete_command(registry, "gpio");
    // Deleting the same name twice is as harmless as deleting one that never existed.
    cli_registry_delete_command(registry, "gpio");
    EXPECT_TRUE(names().empty());
}

TEST_F(CliRegistryTest, TheExclusiveLockIsWhatTheOwnerSet) {
    // Nobody set one: nothing can start an application, so it is had.
    EXPECT_TRUE(cli_registry_lock_exclusive(registry));
    cli_registry_unlock_exclusive(registry);

    struct Owner {
        bool free = true;
        int unlocks = 0;
    } owner;
    // The lambdas capture nothing, so they convert to plain C function pointers; the owner's state
    // reaches them through the context pointer.
    cli_registry_set_exclusive_lock(
        registry, [](void* context) { return static_cast<Owner*>(context)->free; },
        [](void* context) { static_cast<Owner*>(context)->unlocks++; }, &owner);
    EXPECT_TRUE(cli_registry_lock_exclusive(registry));
    cli_registry_unlock_exclusive(registry);
    EXPECT_EQ(owner.unlocks, 1);
    owner.free = false;
    // No unlock follows, because a refused lock is not held.
    EXPECT_FALSE(cli_registry_lock_exclusive(registry));
}

TEST_F(CliRegistryTest, TheLockIsRecursive) {
    cli_registry_add_command(registry, "a", CliCommandFlagDefault, body_a, nullptr);
    // With a mutex that is not recursive, the lookup below would wait for its own thread forever.
    cli_registry_lock(registry);
    // Lookups inside a walk take the lock again.
    CliRegistryCommand command{};
    EXPECT_TRUE(cli_registry_get_command(registry, "a", &command));
    cli_registry_unlock(registry);
}

using CliRegistryDeathTest = CliRegistryTest;

// Each statement runs in a child process, so the stop does not end the test program and the
// parent's registry stays usable for the next check. The text is matched against what the child
// writes to its error output.
TEST_F(CliRegistryDeathTest, MisuseStopsTheSystem) {
    EXPECT_DEATH(cli_registry_add_command(registry, "two words", CliCommandFlagDefault, body_a, nullptr),
                 "rova_check failed");
    EXPECT_DEATH(cli_registry_add_command(registry, "bad", CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
                                          body_a, nullptr),
                 "rova_check failed");
    EXPECT_DEATH(cli_registry_add_command(registry, "nobody", CliCommandFlagDefault, nullptr, nullptr),
                 "rova_check failed");
    EXPECT_DEATH(cli_registry_add_command(registry, nullptr, CliCommandFlagDefault, body_a, nullptr),
                 "rova_check failed");
}

// The stop check of long-running commands.
TEST(CliStopCheck, BrokenPipeOrCtrlC) {
    PipeSideBundle bundle = pipe_alloc(64, 1);
    // The check reads the caller's standard input, so this thread must have the pipe side
    // installed there for the sent bytes to be seen.
    pipe_install_as_stdio(bundle.bobs_side);

    // An empty but open pipe answers false at once.
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    pipe_send(bundle.alices_side, "x", 1);
    EXPECT_FALSE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 0u); // consumed either way
    pipe_send(bundle.alices_side, "\x03", 1);
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));
    pipe_close(bundle.alices_side);
    // The Ctrl+C was consumed by the previous call, so this true can only come from the closed far
    // end.
    EXPECT_TRUE(cli_is_pipe_broken_or_is_etx_next_char(bundle.bobs_side));

    // The thread outlives this test. Its stream callbacks are cleared before the pipe is freed, or
    // later input and output would go to a freed side.
    rova_thread_set_stdin_callback(nullptr, nullptr);
    rova_thread_set_stdout_callback(nullptr, nullptr);
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
}

} // namespace
