// The "storage_benchmark" command on a card of the test's own: the tree it
// counts, a write and a read line for every size with the data read back
// intact, and a card that does not answer.
#include "cli/testing/command_output.h"
#include "storage/testing/storage_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

extern "C" void storage_benchmark(PipeSide* pipe, RovaString* args, void* context);

namespace {

TEST(StorageBenchmark, CountsTheTreeAndTimesEverySize) {
    storage_test::StorageService storage;
    const std::string fresh = cli_command_output(storage_benchmark, "");
    EXPECT_TRUE(fresh.starts_with("SD card is alive\r\nListing /ext directory\r\nTotal files: 0\r\n"
                                  "Total directories: 0\r\n"))
        << fresh;
    std::string expected_shape;
    for(size_t blocks : {1, 2, 5, 10, 50, 64, 128, 256}) {
        const std::string size = std::to_string(blocks * 512);
        for(const char* what : {"Write", "Read"})
            expected_shape += std::string(what) + " " + size +
                              " bytes took [0-9]+\\.[0-9]{3} ms, speed [0-9]+\\.[0-9]{2} KiB/s \\([0-9]+\\.[0-9]{2} "
                              "MiB/s\\)\r\n";
    }
    const std::string timings = fresh.substr(fresh.find("Total directories: 0\r\n") + 22);
    EXPECT_TRUE(std::regex_match(timings, std::regex(expected_shape))) << timings;
    EXPECT_EQ(storage.card().read("ext/benchmark.bin").size(), 10u * 256 * 512);

    // The tree now holds the benchmark file among a few of the test's own.
    ASSERT_TRUE(storage_simply_mkpath(storage.storage(), "/ext/a/b"));
    ASSERT_TRUE(storage_test::write_file(storage.storage(), "/ext/a/b/one.txt", "1"));
    ASSERT_TRUE(storage_test::write_file(storage.storage(), "/ext/a/two.txt", "2"));
    const std::string again = cli_command_output(storage_benchmark, "");
    EXPECT_NE(again.find("Total files: 3\r\nTotal directories: 2\r\n"), std::string::npos) << again;
    EXPECT_EQ(again.find("\033[31m"), std::string::npos) << again;
}

TEST(StorageBenchmark, MissingCardPrintsOnlyTheDeadLine) {
    storage_test::ServiceOptions options;
    options.insert_card = false;
    storage_test::StorageService storage(options);
    EXPECT_EQ(cli_command_output(storage_benchmark, ""), "\033[31mSD card is dead\r\n\033[0m");
}

TEST(StorageBenchmark, CardThatDoesNotAnswerPrintsOnlyTheDeadLine) {
    storage_test::ServiceOptions options;
    options.dead_card = true;
    storage_test::StorageService storage(options);
    EXPECT_EQ(cli_command_output(storage_benchmark, ""), "\033[31mSD card is dead\r\n\033[0m");
}

} // namespace
