// build/ovrelta as a process: a state directory it cannot use is refused
// once, two processes cannot share one, the control socket's power and
// reset rows end or restart it (keeping its name), a board without any
// supply loses power, and the storage card is the state directory's image.
#include "device_process.h"

#include "card_image/card_image.h"
#include "ff.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

class DeviceProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "ovrelta-device-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch = pattern;
        // Others (the unprivileged runs) may enter, not write.
        chmod(scratch.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(scratch / "ro", fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(scratch, ignored);
    }
    std::string path(const std::string& name) const {
        return (scratch / name).string();
    }

    fs::path scratch;
};

// The board's chips take their power-on state while the firmware starts:
// what a test sets before that is lost. The intercom up means it has. A
// whole firmware's boot: on a loaded two-core machine it can take more than
// the usual bound.
bool booted(const std::string& control) {
    return eventually([&] { return control_request(control, "link").find(" mcu_intercom=Ok") != std::string::npos; },
                      std::chrono::seconds(60));
}

size_t count(const std::string& text, const std::string& what) {
    size_t found = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        found++;
    return found;
}

TEST_F(DeviceProcessTest, AStateDirectoryThatCannotBeUsedIsRefusedOnce) {
    std::ofstream(path("file")) << "x";
    fs::create_directory(scratch / "ro");
    chmod(path("ro").c_str(), 0555);
    struct Case {
        std::string state;
        int uid;
        std::string reason;
    };
    const Case cases[] = {
        {path("file"), -1, "is not a directory"},
        {path("file") + "/sub", -1, "cannot create"},
        // An unprivileged user below a read-only directory: the create's
        // own reason, not that of a later look at what is not there.
        {path("ro") + "/state", 65534,
         "cannot create the state directory \"" + path("ro") + "/state\": Permission denied"},
        {path("ro") + "/a/b", 65534, "\": Permission denied"},
        {path("ro"), 65534, "cannot write in"},
    };
    for(const Case& c : cases) {
        DeviceProcess device(scratch.string(), {"--state", c.state}, c.uid);
        const auto status = device.wait_exit();
        ASSERT_TRUE(status) << c.state << " still runs";
        EXPECT_EQ(*status, 2) << c.state;
        const std::string text = device.stderr_text();
        EXPECT_EQ(count(text, "ovrelta: "), 1u) << text;
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_EQ(text.find("Rebooting"), std::string::npos) << text;
    }
}

// A forwarded port that another program holds ends the start with the
// option that moves it.
TEST_F(DeviceProcessTest, AUsbDoorPortInUseNamesTheOptionThatMovesIt) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    struct Case {
        std::vector<std::string> ports;
        std::string option;
    } cases[] = {
        {{"--usb-http-port", port, "--usb-telnet-port", "0"}, "(--usb-http-port PORT moves it, 0 forwards none)"},
        {{"--usb-http-port", "0", "--usb-telnet-port", port}, "(--usb-telnet-port PORT moves it, 0 forwards none)"},
    };
    for(const Case& c : cases) {
        std::vector<std::string> args = {"--state", path("state"), "--usb-host"};
        args.insert(args.end(), c.ports.begin(), c.ports.end());
        DeviceProcess device(scratch.string(), args);
        const auto status = device.wait_exit();
        ASSERT_TRUE(status) << "still runs";
        EXPECT_EQ(*status, 2);
        const std::string text = device.stderr_text();
        EXPECT_NE(text.find(port + "->"), std::string::npos) << text;
        EXPECT_NE(text.find("Address already in use " + c.option), std::string::npos) << text;
    }
    close(holder);
}

TEST_F(DeviceProcessTest, ASecondProcessOnTheSameStateIsRefused) {
    const std::string state = path("state"), control = path("control");
    DeviceProcess first(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(control));
    DeviceProcess second(scratch.string(), {"--state", state});
    const auto status = second.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 2);
    EXPECT_NE(second.stderr_text().find("is in use by another ovrelta process"), std::string::npos)
        << second.stderr_text();
    // The first one runs on, and its socket file goes with it.
    EXPECT_EQ(control_request(control, "power off"), "ok");
    const auto first_status = first.wait_exit();
    ASSERT_TRUE(first_status) << first.stderr_text();
    EXPECT_EQ(*first_status, 0);
    EXPECT_FALSE(fs::exists(control));
    // Now the directory is free again.
    DeviceProcess third(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(control));
    // A kill ends it as a kill does, and takes the socket file along.
    kill(third.pid(), SIGTERM);
    EXPECT_EQ(third.wait_exit(), -SIGTERM);
    EXPECT_FALSE(fs::exists(control));
}

// A reset and a power cycle re-execute the same process under its own name
// with the same state; the socket comes back.
TEST_F(DeviceProcessTest, ResetAndPowerCycleRestartTheProcessUnderItsName) {
    const std::string state = path("state"), control = path("control");
    DeviceProcess device(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(control));
    EXPECT_EQ(device.name(), "ovrelta");
    const std::string snapshot = control_request(control, "snapshot shots");
    EXPECT_EQ(snapshot.rfind("ok " + state + "/shots/front-1.png ", 0), 0u) << snapshot;
    // A relative DIR never leads out of the state directory.
    for(const char* dir : {"..", "../x", "shots/../../x", "a/.."}) {
        EXPECT_EQ(control_request(control, std::string("snapshot ") + dir),
                  "error DIR must stay inside the state directory")
            << dir;
    }
    EXPECT_FALSE(fs::exists(scratch / "x"));
    EXPECT_EQ(control_request(control, "snapshot shots/..a").rfind("ok " + state + "/shots/..a/front-1.png ", 0), 0u);
    for(const char* command : {"reset", "power cycle"}) {
        const size_t boots = count(device.stderr_text(), "Startup complete");
        ASSERT_EQ(control_request(control, command), "ok") << command;
        // The firmware starts again in the same process.
        EXPECT_TRUE(eventually([&] { return count(device.stderr_text(), "Startup complete") > boots; })) << command;
        EXPECT_EQ(control_request(control, "lux 20"), "ok") << command;
        EXPECT_FALSE(device.wait_exit(std::chrono::milliseconds(0))) << command;
        EXPECT_EQ(device.name(), "ovrelta") << command;
    }
    const std::string link = control_request(control, "link");
    EXPECT_NE(link.find(" mcu_intercom="), std::string::npos) << link;
}

// The storage service's start identifies the card on SDMMC1: the kind the
// board was started with, over the image it made in the state directory,
// which keeps its size from then on.
TEST_F(DeviceProcessTest, TheStorageCardIsTheStateDirectorysImage) {
    const std::string state = path("state"), control = path("control");
    {
        DeviceProcess device(scratch.string(),
                             {"--state", state, "--control=unix:" + control, "--card", "sd", "--ext-size", "64"});
        ASSERT_TRUE(booted(control));
        // The one reading that found the card idle: a write of the running
        // firmware may have it programming again by the next.
        std::string card;
        EXPECT_TRUE(eventually([&] {
            card = control_request(control, "card");
            return card.find(" state=tran ") != std::string::npos;
        }));
        EXPECT_EQ(card.rfind("ok kind=sd blocks=655360 state=tran bus=4 absent=no", 0), 0u) << card;
        EXPECT_EQ(fs::file_size(state + "/card.img"), uint64_t(320) << 20);
        EXPECT_NE(device.stderr_text().find("MMC init failed, trying SD card"), std::string::npos);
        ASSERT_EQ(control_request(control, "power off"), "ok");
        EXPECT_TRUE(device.wait_exit(std::chrono::seconds(30)));
    }
    DeviceProcess device(scratch.string(), {"--state", state, "--control=unix:" + control, "--ext-size", "512"});
    ASSERT_TRUE(booted(control));
    EXPECT_TRUE(eventually([&] { return control_request(control, "card").find(" state=tran ") != std::string::npos; }));
    const std::string card = control_request(control, "card");
    EXPECT_EQ(card.rfind("ok kind=emmc blocks=655360 ", 0), 0u) << card;
    EXPECT_EQ(device.stderr_text().find("MMC init failed"), std::string::npos);
}

// Without the battery and without USB nothing holds the board up.
TEST_F(DeviceProcessTest, NoBatteryAndNoUsbEndTheProcess) {
    const std::string state = path("state"), control = path("control");
    DeviceProcess device(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(control));
    ASSERT_EQ(control_request(control, "usb on"), "ok");
    ASSERT_EQ(control_request(control, "battery absent"), "ok");
    EXPECT_FALSE(device.wait_exit(std::chrono::milliseconds(50)));
    // The power goes before the reply can.
    control_request(control, "usb off");
    const auto status = device.wait_exit();
    ASSERT_TRUE(status) << device.stderr_text();
    EXPECT_EQ(*status, 0);
    EXPECT_NE(device.stderr_text().find("ovrelta: power off (no battery and no USB supply)"), std::string::npos)
        << device.stderr_text();
    EXPECT_FALSE(fs::exists(control));
}

} // namespace

namespace {

// Damaged factory data and a missing card are told on the console.
TEST_F(DeviceProcessTest, DamagedFactoryDataAndAMissingCardAreReported) {
    const size_t otp_size = [&] {
        const std::string state = path("first");
        DeviceProcess device(scratch.string(), {"--state", state});
        EXPECT_TRUE(eventually([&] { return count(device.stderr_text(), "Startup complete") == 1; }));
        return size_t(fs::file_size(state + "/otp.bin"));
    }();
    struct Case {
        const char* what;
        std::string otp;
        std::string message;
    };
    std::string noise(otp_size, '\0');
    for(size_t i = 0; i < noise.size(); i++)
        noise[i] = char((i * 2654435761u) >> 13);
    const Case cases[] = {
        {"random bytes", noise, "no valid factory record OTP1, OTP2, OTP3, OTP4"},
        {"empty", "", "not " + std::to_string(otp_size) + " bytes of factory data; left untouched"},
        {"padded", noise + "pad", "left untouched"},
    };
    for(const Case& c : cases) {
        const std::string state = path(std::string("otp-") + c.what);
        fs::create_directory(state);
        std::ofstream(state + "/otp.bin", std::ios::binary) << c.otp;
        DeviceProcess device(scratch.string(), {"--state", state});
        EXPECT_TRUE(eventually([&] { return count(device.stderr_text(), "Startup complete") == 1; })) << c.what;
        const std::string text = device.stderr_text();
        EXPECT_NE(text.find(state + "/otp.bin: "), std::string::npos) << c.what << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << c.what << text;
        // Kept as it was.
        EXPECT_EQ(fs::file_size(state + "/otp.bin"), c.otp.size()) << c.what;
    }

    // The card taken out of a device that had one: a new card with the
    // factory contents, and a word about it.
    const std::string state = path("first");
    fs::remove(state + "/card.img");
    {
        DeviceProcess device(scratch.string(), {"--state", state});
        EXPECT_TRUE(eventually([&] { return count(device.stderr_text(), "Startup complete") == 1; }));
        EXPECT_NE(device.stderr_text().find("The storage card was missing: a new one is fitted with the factory "
                                            "contents"),
                  std::string::npos)
            << device.stderr_text();
    }
    card_image::MountedCard card(state + "/card.img", false);
    FILINFO info;
    EXPECT_EQ(f_stat("1:/apps_assets/web_server", &info), FR_OK);
}

// A card that a tool made and filled before the first boot is the device's
// card as it is: its files stay, and the factory contents it was given are
// not put on it again.
TEST_F(DeviceProcessTest, ACardMadeBeforeTheFirstBootIsKept) {
    const std::string state = path("state");
    fs::create_directories(state);
    const std::string image = state + "/card.img";
    std::string error;
    ASSERT_TRUE(card_image::make_card(image, card_image::BackupSectors + 64 * card_image::SectorsPerMib, error))
        << error;
    {
        card_image::MountedCard card(image, true);
        ASSERT_TRUE(card_image::make_dirs("1:/notes", error)) << error;
        ASSERT_TRUE(card_image::write_file("1:/notes/todo.txt", "keep me\n", error)) << error;
    }
    {
        DeviceProcess device(scratch.string(), {"--state", state});
        EXPECT_TRUE(eventually([&] { return count(device.stderr_text(), "Startup complete") == 1; }));
        EXPECT_EQ(device.stderr_text().find("was missing"), std::string::npos);
    }
    card_image::MountedCard card(image, false);
    std::string text;
    EXPECT_TRUE(card_image::read_file("1:/notes/todo.txt", text, 1024, error)) << error;
    EXPECT_EQ(text, "keep me\n");
    FILINFO info;
    EXPECT_EQ(f_stat("1:/apps_assets", &info), FR_NO_FILE);
}

} // namespace

namespace {

// The back panel with the firmware's grey table and the contrast brightness
// control gives it in office light shows its brightest pixels clearly, not
// at a tenth of white.
TEST_F(DeviceProcessTest, ADefaultBackScreenIsVisible) {
    const std::string state = path("state"), control = path("control");
    DeviceProcess device(scratch.string(), {"--state", state, "--control=unix:" + control});
    ASSERT_TRUE(booted(control));
    // Office light: brightness control follows the light sensor, and the
    // chip model starts in the dark, where the panel dims as it should.
    EXPECT_EQ(control_request(control, "lux 300"), "ok");
    int brightest = 0;
    EXPECT_TRUE(eventually([&] {
        const std::string reply = control_request(control, "frame back");
        for(size_t at = 3; at + 1 < reply.size(); at += 2)
            brightest = std::max(brightest, std::stoi(reply.substr(at, 2), nullptr, 16));
        return brightest >= 80;
    })) << brightest;
}

} // namespace
