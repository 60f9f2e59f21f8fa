// The "input" command from a shell: "send" publishes exactly the event it
// names, "dump" prints what passes until Ctrl+C, anything else prints the
// usage. The names it reads are the service's own, compared exactly.
#include "input/input.h"

#include "cli/testing/shell_harness.h"

#include <mutex>
#include <string>
#include <vector>

// Repeats the declaration that input_cli.cpp makes for itself, since neither of the input
// service's headers has it. Both must keep C linkage and the same parameters.
extern "C" void input_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

// Compared byte for byte with what input_cli_print_usage prints, tabs and \r\n included, so a
// change of wording there needs the same change here.
constexpr const char* Usage = "Usage: input <command>\r\n"
                              "Commands:\r\n"
                              "\tdump - Dumps incoming input events\r\n"
                              "\tsend <key> <type> - Inject input\r\n";

struct Published {
    std::mutex mutex;
    std::vector<InputEvent> events;
};

// Runs on the publishing thread while the test may be reading from its own, hence the lock. The
// event is copied because the publisher's is a local variable that is gone soon after the publish.
void keep(const void* message, void* context) {
    auto* published = static_cast<Published*>(context);
    std::lock_guard lock(published->mutex);
    published->events.push_back(*static_cast<const InputEvent*>(message));
}

// The record the service would create; nothing of the service runs.
class InputCommandTest : public ::testing::Test {
  protected:
    // One pubsub serves the whole suite, so whatever a test subscribes has to come off again in
    // TearDown.
    static void SetUpTestSuite() {
        events = rova_pubsub_alloc();
        rova_record_create(RECORD_INPUT_EVENTS, events);
    }
    void SetUp() override {
        registry = cli_registry_alloc();
        cli_registry_add_command_ex(registry, "input", CliCommandFlagDefault, input_cli_command, nullptr, 2048);
        subscription = rova_pubsub_subscribe(events, keep, &published);
    }
    void TearDown() override {
        // Must come before the fixture goes: the pubsub lives on and would otherwise call keep
        // with a pointer to a destroyed Published.
        rova_pubsub_unsubscribe(events, subscription);
        cli_registry_free(registry);
    }
    std::string run(const std::string& line) {
        return shell_run_line(registry, line);
    }
    // Returns a copy, so a test can index it without the lock while events still arrive.
    std::vector<InputEvent> seen() {
        std::lock_guard lock(published.mutex);
        return published.events;
    }

    static inline RovaPubSub* events = nullptr;
    FakeLoader loader;
    CliRegistry* registry = nullptr;
    RovaPubSubSubscription* subscription = nullptr;
    Published published;
};

TEST_F(InputCommandTest, SendPublishesTheNamedEventOnly) {
    EXPECT_EQ(run("input send InputKeyOk InputTypeLong"), "");
    // This local hides the fixture's pubsub of the same name for the rest of the test.
    auto events = seen();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, InputKeyOk);
    EXPECT_EQ(events[0].type, InputTypeLong);
    EXPECT_EQ(events[0].sequence_source, 0);
    // The command publishes with sequence number 0, while the service increments before use and so
    // starts at 1.
    EXPECT_EQ(events[0].sequence_number, 0u);

    EXPECT_EQ(run("input send InputKeySettings InputTypeRepeat"), "");
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].key, InputKeySettings);
    EXPECT_EQ(seen()[1].type, InputTypeRepeat);
}

TEST_F(InputCommandTest, AnythingElsePrintsTheUsage) {
    // The lines stop the parser at different points: no subcommand, an unknown one, a missing key
    // or type, then names that match nothing. "InputKeyok" differs only in case, and the MAX
    // values have no name because the search ends before them.
    const char* lines[] = {
        "input",
        "input bogus",
        "input send",
        "input send InputKeyOk",
        "input send InputKeyok InputTypeLong",
        "input send InputKeyOk InputTypeMAX",
        "input send InputKeyMAX InputTypePress",
        "input send Ok Long",
    };
    for(const char* line : lines)
        EXPECT_EQ(ShellHarness::escaped(run(line)), ShellHarness::escaped(Usage)) << line;
    EXPECT_TRUE(seen().empty());
}

TEST_F(InputCommandTest, DumpPrintsEventsUntilCtrlC) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("input dump\r");
    // The dump subscribes before it prints this line, so events published after it appears cannot
    // be missed.
    shell.wait_for_text("Press CTRL+C to stop\r\n");
    const InputEvent sent[] = {{InputKeyStart, InputTypePress, 0, 7}, {InputKeyApps, InputTypeRelease, 0, 8}};
    for(const InputEvent& event : sent)
        rova_pubsub_publish(events, &event);
    EXPECT_EQ(ShellHarness::escaped(shell.wait_for_text("InputTypeRelease\r\n")),
              ShellHarness::escaped("key: InputKeyStart type: InputTypePress\r\n"
                                    "key: InputKeyApps type: InputTypeRelease\r\n"));
    shell.type("\x03");
    shell.wait_for_text(shell.prompt_text());
}

// A terminal that stops reading stalls the dump, whose queue fills and holds
// the publisher. Ctrl+C then ends the dump with the queue full: the publisher
// must go free rather than keep the hub the unsubscribe needs.
TEST_F(InputCommandTest, DumpEndingWithAFullQueueLeavesThePublisherFree) {
    ShellHarness shell(registry);
    shell.wait_ready();
    shell.type("input dump\r");
    shell.wait_for_text("Press CTRL+C to stop\r\n");
    // The dump's queue holds 8 events, so most of the 60 must pass through its printing, at 39
    // bytes a line. Once that output stalls, the queue fills and the publish call waits in the
    // dump's callback.
    Worker flood([&] {
        const InputEvent event = {InputKeyUp, InputTypeRepeat, 0, 1};
        for(int i = 0; i < 60; i++)
            rova_pubsub_publish(events, &event);
    });
    ASSERT_TRUE(flood.wait_blocked());
    // Sent only once the publisher is known to be held; any earlier and the dump could end with
    // room in its queue, which would not exercise this case.
    shell.type("\x03");
    shell.wait_for_text(shell.prompt_text());
    EXPECT_TRUE(flood.wait_finished());
    // Giving up on the dump's queue loses events for the dump alone; the fixture's own
    // subscription still gets all 60.
    EXPECT_EQ(seen().size(), 60u);
}

TEST(InputNamesDeathTest, UnknownValuesAndNullStopTheSystem) {
    EXPECT_DEATH(input_get_key_name(InputKeyMAX), "");
    EXPECT_DEATH(input_get_type_name(InputTypeMAX), "");
    EXPECT_DEATH(input_key_press(nullptr, InputKeyOk), "");
    EXPECT_DEATH(input_get_switch_pos(nullptr), "");
}

} // namespace
