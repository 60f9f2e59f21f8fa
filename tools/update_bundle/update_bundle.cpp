// Makes an update bundle from a build: the manifest "update.json", the
// update stage, the MCU image (a build/ovrelta executable), the two
// co-processor images in the RPS form the simulated bootloader takes, and
// optionally a resources archive; packed as a plain, gzip or heatshrink tar
// (and its SHA-256 printed on standard output), or, with "--format dir",
// written unpacked into the folder FILE, as the recovery bundle of the
// factory contents is.
//
//   update_bundle --firmware FILE --stage FILE --output FILE
//                 [--format tar|tgz|hs|dir] [--strip] [--name TEXT]
//                 [--m4-version TEXT] [--nwp-version MAJOR.MINOR.PATCH]
//                 [--resources DIR] [--target N] [--security-flags N]
#include <archive.h>
#include <archive_entry.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The fields that rps_image fills end at byte 48; the rest of the header stays zero.
constexpr size_t RpsHeaderSize = 64;
constexpr size_t M4PayloadSize = 16384;
constexpr size_t NwpPayloadSize = 24576;
// Both are bit counts: distances reach 1024 bytes back and a match covers up to 32 bytes. They
// also go into the stream's header, so encoder and header cannot disagree.
constexpr uint8_t HeatshrinkWindow = 10;
constexpr uint8_t HeatshrinkLookahead = 5;

// The first three texts must be given. An empty m4_version leaves that header field zero, and
// empty resources means no resources archive.
struct Options {
    std::string firmware, stage, output, format = "tar", name = "ovrelta update";
    std::string m4_version, nwp_version = "2.11.4", resources;
    unsigned target = 7;          // the default board's hardware target ("F7")
    unsigned security_flags = 15; // signed and encrypted, both images
    bool strip = false;
};

// Exits with 1, while a wrong command line makes main return 2. Being noreturn, it lets callers go
// on without an error path.
[[noreturn]] void fail(const std::string& why) {
    fprintf(stderr, "update_bundle: %s\n", why.c_str());
    exit(1);
}

// Returns nothing for an unknown word, a missing required option, an unknown format, or an option
// that stands last without its value. When an option is repeated, the later value wins.
std::optional<Options> parse(int argc, char** argv) {
    Options o;
    // Maps each text option to the member it fills. The pointers refer to the local o, so the
    // table must not outlive this function.
    std::map<std::string, std::string*> texts = {
        {"--firmware", &o.firmware},       {"--stage", &o.stage},         {"--output", &o.output},
        {"--format", &o.format},           {"--name", &o.name},           {"--m4-version", &o.m4_version},
        {"--nwp-version", &o.nwp_version}, {"--resources", &o.resources},
    };
    for(int i = 1; i < argc; i++) {
        const std::string word = argv[i];
        if(word == "--strip") {
            o.strip = true;
        } else if(texts.count(word) && i + 1 < argc) {
            *texts[word] = argv[++i];
        } else if(word == "--target" && i + 1 < argc) {
            // Base 0 takes the C prefixes: 15, 0xF and 017 all give fifteen.
            o.target = unsigned(std::stoul(argv[++i], nullptr, 0));
        } else if(word == "--security-flags" && i + 1 < argc) {
            o.security_flags = unsigned(std::stoul(argv[++i], nullptr, 0));
        } else {
            return std::nullopt;
        }
    }
    if(o.firmware.empty() || o.stage.empty() || o.output.empty()) return std::nullopt;
    if(o.format != "tar" && o.format != "tgz" && o.format != "hs" && o.format != "dir") return std::nullopt;
    return o;
}

Bytes read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if(!file) fail("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The firmware without its debug information, through binutils.
Bytes stripped(const std::string& path) {
    const std::string out = fs::temp_directory_path() / ("update_bundle-" + std::to_string(getpid()));
    const char* argv[] = {"objcopy", "--strip-debug", path.c_str(), out.c_str(), nullptr};
    pid_t pid = 0;
    int status = 0;
    // posix_spawnp looks objcopy up in PATH and returns an error number, not -1. The arguments go
    // over as a list with no shell between, so a path with spaces stays one argument. The output
    // has its own file, which leaves the build's executable as it was.
    if(posix_spawnp(&pid, "objcopy", nullptr, nullptr, const_cast<char**>(argv), environ) != 0 ||
       waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("objcopy cannot strip " + path);
    Bytes bytes = read_file(out);
    fs::remove(out);
    return bytes;
}

// Little-endian, over bytes that must already exist: 16384 becomes 00 40 00 00.
void put32(Bytes& bytes, size_t at, uint32_t value) {
    for(int i = 0; i < 4; i++)
        bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// Header layout: the mark at 0, payload size at 4, version at 12, version text at 16, ext at 44.
// The text is cut to 27 bytes, so byte 43 stays zero and ends it. The payload is filler from a
// generator with a fixed seed, so the same arguments give the same image.
Bytes rps_image(const std::string& m4_version, const uint8_t version[4], const uint8_t ext[4], size_t payload,
                uint32_t seed) {
    Bytes image(RpsHeaderSize, 0);
    memcpy(image.data(), "ORPS", 4);
    put32(image, 4, uint32_t(payload));
    memcpy(image.data() + 12, version, 4);
    memcpy(image.data() + 16, m4_version.data(), std::min<size_t>(m4_version.size(), 27));
    memcpy(image.data() + 44, ext, 4);
    std::mt19937 generator(seed);
    for(size_t i = 0; i < payload; i++)
        image.push_back(uint8_t(generator()));
    return image;
}

// The name is the path inside the bundle, with no leading folder. The flag picks mode 0755 over
// 0644.
struct Entry {
    std::string name;
    Bytes data;
    bool executable;
};

int archive_write_cb(archive*, void* context, const void* buffer, size_t length) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    return ARCHIVE_OK;
}

// libarchive expects a write callback to return the number of bytes it took, where
// archive_write_cb returns a status; this wraps the one in the other.
ssize_t archive_write_size(archive* a, void* context, const void* buffer, size_t length) {
    archive_write_cb(a, context, buffer, length);
    return ssize_t(length);
}

// Builds the tar in memory, since main may still compress it and hashes the result. With gzip,
// libarchive compresses on the way to the callback.
Bytes pack(const std::vector<Entry>& entries, bool gzip) {
    Bytes out;
    archive* a = archive_write_new();
    archive_write_set_format_ustar(a);
    if(gzip) archive_write_add_filter_gzip(a);
    // Keeps the last output block from being padded to the full block size.
    archive_write_set_bytes_in_last_block(a, 1);
    if(archive_write_open(a, &out, nullptr, archive_write_size, nullptr) != ARCHIVE_OK) fail(archive_error_string(a));
    for(const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_size(entry, la_int64_t(e.data.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, e.executable ? 0755 : 0644);
        archive_write_header(a, entry);
        // The size in the entry's header was fixed before this, so a short write would leave the
        // archive inconsistent and ends the run.
        if(!e.data.empty() && archive_write_data(a, e.data.data(), e.data.size()) != la_ssize_t(e.data.size()))
            fail(archive_error_string(a));
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, and the gzip trailer if there is one, into out; out
    // is complete only after this.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The bundle's files in the folder `dir`, over any of the same name; other
// files there stay (the recovery folder also holds the greeting's).
void write_unpacked(const std::vector<Entry>& entries, const std::string& dir) {
    std::error_code error;
    // A folder that is already there is no error.
    fs::create_directories(dir, error);
    if(error) fail("cannot make " + dir + ": " + error.message());
    for(const Entry& e : entries) {
        const fs::path path = fs::path(dir) / e.name;
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(e.data.data()), long(e.data.size()));
        // The stream is closed before it is tested, because buffered bytes may not reach the disk
        // until then and a full disk would go unnoticed.
        file.close();
        if(!file) fail("cannot write " + path.string());
        // Set explicitly, since a newly created file has no execute permission and an overwritten
        // one keeps its old mode.
        fs::permissions(path, e.executable ? fs::perms(0755) : fs::perms(0644), error);
        if(error) fail("cannot set the mode of " + path.string());
    }
}

// Every file under `dir`, named relative to it.
std::vector<Entry> tree(const std::string& dir) {
    std::vector<Entry> entries;
    // Folders get no entry of their own, so empty ones are left out. The iteration order is
    // unspecified, and the archive's order follows it.
    for(const auto& item : fs::recursive_directory_iterator(dir))
        if(item.is_regular_file())
            entries.push_back({fs::relative(item.path(), dir).string(), read_file(item.path().string()), false});
    return entries;
}

// Packs values most significant bit first. put(1, 1) then put(0x41, 8) makes nine bits, which
// finish pads with zeros to A0 80. finish moves the buffer out, so it ends the writer's use.
class BitWriter {
  public:
    void put(uint32_t value, uint8_t count) {
        for(int bit = count - 1; bit >= 0; bit--) {
            current_ = uint8_t((current_ << 1) | ((value >> bit) & 1));
            if(++filled_ == 8) {
                out_.push_back(current_);
                current_ = 0;
                filled_ = 0;
            }
        }
    }
    Bytes finish() {
        if(filled_) out_.push_back(uint8_t(current_ << (8 - filled_)));
        return std::move(out_);
    }

  private:
    Bytes out_;
    uint8_t current_ = 0;
    uint8_t filled_ = 0;
};

// LZSS in heatshrink's bit layout: 1 + byte for a literal, 0 + (distance - 1)
// + (length - 1) for a back-reference; greedy, over a hash chain.
Bytes heatshrink(const Bytes& data) {
    const size_t window = size_t(1) << HeatshrinkWindow;
    const size_t longest = size_t(1) << HeatshrinkLookahead;
    // Indexed by key, head holds the latest position with that key; previous links each position
    // to the one before it with the same key. -1 ends a chain.
    std::vector<int64_t> head(1 << 16, -1), previous(data.size(), -1);
    // Reads three bytes, so callers check that i + 2 is inside the data. Different triples can
    // share a key, which is why the search compares the bytes themselves.
    auto key = [&](size_t i) { return (data[i] << 8 ^ data[i + 1] << 4 ^ data[i + 2]) & 0xFFFF; };
    BitWriter bits;
    size_t i = 0;
    auto remember = [&](size_t at) {
        if(at + 2 >= data.size()) return;
        const int k = key(at);
        previous[at] = head[size_t(k)];
        head[size_t(k)] = int64_t(at);
    };
    while(i < data.size()) {
        size_t best_length = 0, best_distance = 0;
        if(i + 2 < data.size()) {
            int steps = 0;
            // Walks from the nearest candidate to farther ones, so the first one outside the
            // window ends the search. The limit of 64 steps bounds the time on repetitive data, at
            // the price of some longer matches.
            for(int64_t candidate = head[size_t(key(i))];
                candidate >= 0 && i - size_t(candidate) <= window && steps < 64;
                candidate = previous[size_t(candidate)], steps++) {
                size_t length = 0;
                // A match may run past i into the bytes it is coding. Eight equal bytes become one
                // literal and then distance 1, length 7: 9 + 16 bits, or 4 bytes after padding.
                while(length < longest && i + length < data.size() &&
                      data[size_t(candidate) + length] == data[i + length])
                    length++;
                // Strictly longer, so of equal matches the nearest is kept.
                if(length > best_length) {
                    best_length = length;
                    best_distance = i - size_t(candidate);
                }
            }
        }
        // A back-reference takes 16 bits and three literals take 27. The key spans three bytes, so
        // shorter matches are not looked for reliably.
        if(best_length >= 3) {
            bits.put(0, 1);
            // Stored less one, so that distance 1024 fits in 10 bits and length 32 in 5.
            bits.put(uint32_t(best_distance - 1), HeatshrinkWindow);
            bits.put(uint32_t(best_length - 1), HeatshrinkLookahead);
            // Positions inside the match are recorded as well, so later matches can start there.
            for(size_t j = 0; j < best_length; j++)
                remember(i + j);
            i += best_length;
        } else {
            bits.put(1, 1);
            bits.put(data[i], 8);
            remember(i);
            i++;
        }
    }
    Bytes out = {'H', 'S', 'D', 'S', 1, HeatshrinkWindow, HeatshrinkLookahead};
    const Bytes body = bits.finish();
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    // Two digits and the terminating zero.
    char two[3];
    for(size_t i = 0; i < size; i++) {
        snprintf(two, sizeof(two), "%02x", bytes[i]);
        text += two;
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = parse(argc, argv);
    if(!options) {
        fprintf(stderr, "usage: update_bundle --firmware FILE --stage FILE --output FILE [--format tar|tgz|hs|dir]\n"
                        "       [--strip] [--name TEXT] [--m4-version TEXT] [--nwp-version MAJOR.MINOR.PATCH]\n"
                        "       [--resources DIR] [--target N] [--security-flags N]\n");
        return 2;
    }
    const Options& o = *options;
    const Bytes stage = read_file(o.stage);
    const Bytes firmware = o.strip ? stripped(o.firmware) : read_file(o.firmware);
    unsigned major = 2, minor = 11, patch = 4;
    if(sscanf(o.nwp_version.c_str(), "%u.%u.%u", &major, &minor, &patch) != 3) fail("bad --nwp-version");
    // Fixed: --m4-version changes the text field of the image, not these bytes.
    const uint8_t m4_fields[4] = {0, 1, 0, 1};
    // The version is spread over two fields: 2.11.4 gives 0, 1, 11, 2 here and puts the 4 first in
    // ext. Each number gets one byte. Both images carry the same ext, so the patch number shows up
    // in the M4 image too.
    const uint8_t nwp_fields[4] = {0, 1, uint8_t(minor), uint8_t(major)};
    const uint8_t ext[4] = {uint8_t(patch), 0, 0x0B, 0x1A};

    // The file names here must match the entry names below. The checksum covers the stage exactly
    // as it is packed, in decimal. The object is left open so that the resources line can still be
    // added.
    std::string manifest = "{\n\t\"version\":\t1,\n\t\"target\":\t" + std::to_string(o.target) +
                           ",\n\t\"updater_stage\":\t\"ovrelta-update-stage\",\n\t\"updater_stage_crc32\":\t" +
                           std::to_string(crc32(0, stage.data(), uInt(stage.size()))) +
                           ",\n\t\"updater_dfu\":\t\"ovrelta\",\n\t\"updater_sil_fw\":\t\"m4.rps\""
                           ",\n\t\"updater_sil_radio_fw\":\t\"nwp.rps\",\n\t\"security_flags\":\t" +
                           std::to_string(o.security_flags) + ",\n\t\"update_name\":\t\"" + o.name + "\"";
    std::vector<Entry> entries = {
        {"ovrelta-update-stage", stage, true},
        {"ovrelta", firmware, true},
        {"m4.rps", rps_image(o.m4_version, m4_fields, ext, M4PayloadSize, 4), false},
        {"nwp.rps", rps_image("", nwp_fields, ext, NwpPayloadSize, 917), false},
    };
    if(!o.resources.empty()) {
        // The resources are a gzip tar of their own whatever --format says.
        entries.push_back({"resources.tar.gz", pack(tree(o.resources), true), false});
        manifest += ",\n\t\"updater_resources\":\t\"resources.tar.gz\"";
    }
    manifest += "\n}\n";
    // Inserted last, once its text is complete, but at the front, so a reader of the tar meets the
    // manifest before the files it names.
    entries.insert(entries.begin(), {"update.json", Bytes(manifest.begin(), manifest.end()), false});
    if(o.format == "dir") {
        write_unpacked(entries, o.output);
        return 0;
    }

    Bytes bundle = pack(entries, o.format == "tgz");
    // heatshrink works on the finished plain tar, as pack added no gzip for this format.
    if(o.format == "hs") bundle = heatshrink(bundle);
    std::ofstream(o.output, std::ios::binary).write(reinterpret_cast<const char*>(bundle.data()), long(bundle.size()));
    // Taken over the finished bytes, after compression, so it matches the output file and not the
    // tar inside it.
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bundle.data(), bundle.size(), digest);
    printf("%s\n", hex(digest, sizeof(digest)).c_str());
    return 0;
}
