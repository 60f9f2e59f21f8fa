// The card tool on an image laid out as the firmware lays out a card: what
// it writes the file system reads, and the reverse; bad paths and images
// are refused with a message.
#include "fatfs/testing/fatfs_image_support.h"

namespace {

class CardTool : public ImageTest {
  protected:
    void SetUp() override {
        ImageTest::SetUp();
        partition(32768, 8192);
    }
    // Runs the tool with `input` on its standard input; the exit code in `status`.
    std::string tool(const std::string& args, int& status, const std::string& input = "") {
        std::ofstream(dir + "/input", std::ios::binary) << input;
        return run(std::string(OVRELTA_CARD_TOOL) + " " + args + " < " + dir + "/input", status);
    }
    // Lets go of the image, as the tool takes it for itself.
    void unmount() {
        f_mount(nullptr, "0:", 0);
        f_mount(nullptr, "1:", 0);
        image_detach();
    }
};

TEST_F(CardTool, WritesWhatTheFileSystemReadsAndReadsWhatItWrites) {
    ASSERT_EQ(f_mkdir("1:/apps_data"), FR_OK);
    ASSERT_EQ(write_file("1:/apps_data/settings.json", "{\"a\":1}"), FR_OK);
    ASSERT_EQ(write_file("0:/recovery", "r"), FR_OK);
    unmount();
    int status = 0;
    // a state directory names its card image
    EXPECT_EQ(tool(dir + " cat /ext/apps_data/settings.json", status), "{\"a\":1}");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tool(image + " cat /bkp/recovery", status), "r");
    EXPECT_EQ(tool(dir + " ls /ext", status), "d            0 apps_data\n");
    EXPECT_EQ(tool(dir + " ls /ext/apps_data/", status), "-            7 settings.json\n");

    const std::string big(200000, 'w');
    EXPECT_EQ(tool(dir + " mkdir /ext/apps_data/wifi/deep", status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tool(dir + " put /ext/apps_data/wifi/settings.json", status, big), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tool(dir + " rm /ext/apps_data/settings.json", status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fsck_partition(FS_EXFAT, 2), "");

    ASSERT_TRUE(image_attach(image, 0));
    ASSERT_EQ(f_mount(&vol1, "1:", 1), FR_OK);
    EXPECT_EQ(read_file("1:/apps_data/wifi/settings.json"), big);
    EXPECT_EQ(list("1:/apps_data"), std::vector<std::string>{"wifi"});
    EXPECT_EQ(list("1:/apps_data/wifi/deep"), std::vector<std::string>{});
    unmount();
    EXPECT_EQ(tool(dir + " rm /ext/apps_data", status), "");
    EXPECT_EQ(tool(dir + " ls /ext", status), "");
    EXPECT_EQ(status, 0);
}

TEST_F(CardTool, RefusesWhatItCannotDo) {
    unmount();
    struct Case {
        std::string args;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir + " cat /ext/missing", 1, "ovrelta-card: 1:/missing: no such file\n"},
        {dir + " cat /etc/passwd", 2, "usage"},
        {dir + " cat /ext/../bkp/x", 1, "ovrelta-card: 1:/../bkp/x: invalid name\n"},
        {dir + " rm /ext", 2, "usage"},
        {dir + " format /ext", 2, "usage"},
        {dir + "/none.img ls /ext", 1, "ovrelta-card: " + dir + "/none.img: No such file or directory\n"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.args);
        int status = 0;
        const std::string out = tool(c.args, status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // an image without a file system
    std::ofstream(dir + "/blank.img").close();
    std::filesystem::resize_file(dir + "/blank.img", 1 << 20);
    int status = 0;
    EXPECT_EQ(tool(dir + "/blank.img ls /ext", status), "ovrelta-card: /ext: no file system\n");
}

} // namespace
