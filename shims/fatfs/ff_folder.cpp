// Our own code standing in for FatFs (see ff.h): volumes over host
// directories. Every name a caller gives is checked against FAT's rules and
// looked up among the entries the volume directory really holds, so no
// segment, link or byte of a path can name anything outside the volume.
#include "ff.h"
#include "diskio.h"
#include "fatfs/ff_host.h"
#include "fatfs/ff_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Used to turn sectors into bytes, and also the sector size that disk_ioctl and a mounted FATFS
// report.
constexpr uint32_t kSectorSize = 512;
// Indexed by volume number, so volume 0 lives in the first folder under the card's root and volume
// 1 in the second.
constexpr std::array<const char*, FF_VOLUMES> kVolumeDirs = {"bkp", "ext"};

// The sizes, type, serial and label are what save_card writes out. The mount state further down
// lives in memory alone and is set up again by f_mount and mount_now.
struct Volume {
    uint32_t sectors = 0;
    uint8_t fs_type = 0; // 0: no file system
    // Sectors per cluster, so 8 means clusters of 8 * 512 = 4096 bytes.
    uint16_t csize = 8;
    uint32_t serial = 0;
    std::string label;
    // While mounted: the registered object and the clusters in use.
    FATFS* fs = nullptr;
    // Counted from the host folder by mount_now and then kept up to date by account, so it means
    // nothing before the volume's first mount.
    uint32_t used_clusters = 0;

    // Rounds down, so sectors that do not fill a last cluster are not usable. A zero csize gives 0
    // instead of a division by zero.
    uint32_t clusters() const {
        return csize ? sectors / csize : 0;
    }
    // Returned as 64 bits so that the size arithmetic built on it in clusters_of and max_end is
    // done in 64 bits too.
    uint64_t cluster_bytes() const {
        return uint64_t(csize) * kSectorSize;
    }
};

// The host side of one open file or directory. The caller's FIL or DIR holds just the key into
// card.slots, and validate finds the slot again from it.
struct Slot {
    int vol = 0;
    // The mount id at the time of opening. It must equal both the object's id and the mounted
    // FATFS's id for the slot to be used.
    WORD id = 0;
    std::string host_path;
    // Stays -1 for directories, which is how the drop functions know there is nothing to close.
    int fd = -1;                    // files
    std::vector<std::string> names; // directories: entries at open or rewind
};

// All state of the single card. It is shared by every call, so it is read and changed with
// card_mutex held.
struct Card {
    bool inserted = false;
    // The card is still present but does not answer. Setting this leaves the slots and mounts in
    // place, unlike a removal.
    bool dead = false;
    std::string root;
    std::array<Volume, FF_VOLUMES> volumes;
    FfHostCardIdentity identity{};
    std::map<DWORD, Slot> slots;
    // Counts upwards and does not go back when an object is closed, so the number left in a closed
    // object does not soon match a newer slot.
    DWORD next_slot = 1;
    // Drawn by f_mount and again by mount_now, so objects from an earlier mount stop matching the
    // FATFS.
    WORD next_mount_id = 1;
};

// The public functions take this lock themselves and the helpers in the unnamed namespace expect
// it to be held. It is not recursive, so a helper must not call a public function.
std::mutex card_mutex;
Card card;

bool alive() {
    return card.inserted && !card.dead;
}

// The card has no size of its own: it is the sum of its two volumes, and f_fdisk splits this same
// total.
uint32_t total_sectors() {
    return card.volumes[0].sectors + card.volumes[1].sectors;
}

// ---- persistence of the card's own data

std::string card_file() {
    return card.root + "/card";
}

// Writes one identity line, then two lines per volume: its numbers, and the label alone. The label
// needs its own line because it may be empty or hold spaces. read_card depends on exactly this
// order.
bool save_card() {
    std::ostringstream out;
    const FfHostCardIdentity& id = card.identity;
    // The one-byte fields are cast to unsigned because a stream would print a uint8_t as a
    // character and not as a number.
    out << "identity " << unsigned(id.manufacturer_id) << ' ' << id.oem_id << ' ' << id.product_name << ' '
        << unsigned(id.product_revision_major) << ' ' << unsigned(id.product_revision_minor) << ' '
        << id.product_serial_number << ' ' << unsigned(id.manufacturing_month) << ' ' << id.manufacturing_year << '\n';
    for(const Volume& v : card.volumes) {
        out << "volume " << v.sectors << ' ' << unsigned(v.fs_type) << ' ' << v.csize << ' ' << v.serial << '\n';
        out << v.label << '\n';
    }
    // The text goes to a second file that then replaces the real one in a single rename, so a
    // write that fails part-way leaves the earlier description intact.
    const std::string tmp = card_file() + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << out.str();
        // The flush brings out write errors such as a full host disk before the rename. The
        // enclosing block closes the file first.
        if(!file.flush()) return false;
    }
    return ::rename(tmp.c_str(), card_file().c_str()) == 0;
}

bool read_card();

// Missing lets ff_host_card_insert set up a new card, while Unreadable makes it refuse the card.
enum class CardFile { Loaded, Missing, Unreadable };

// A card whose description cannot be read is refused rather than taken for
// a new one: making it new would wipe the files of both volumes.
CardFile load_card() {
    std::error_code error;
    // An error while looking, such as a folder that may not be searched, counts as unreadable and
    // not as missing.
    if(!std::filesystem::exists(card_file(), error)) return error ? CardFile::Unreadable : CardFile::Missing;
    return read_card() ? CardFile::Loaded : CardFile::Unreadable;
}

// Fills the card field by field and stops at the first mismatch, so after a false return the card
// may be partly overwritten. The insert then marks it as not inserted.
bool read_card() {
    std::ifstream file(card_file());
    if(!file) return false;
    std::string word;
    FfHostCardIdentity& id = card.identity;
    // Read as unsigned and narrowed afterwards, since extracting straight into a uint8_t would
    // take one character instead of a number.
    unsigned mid = 0, major = 0, minor = 0, month = 0;
    std::string oem, product;
    if(!(file >> word >> mid >> oem >> product >> major >> minor >> id.product_serial_number >> month >>
         id.manufacturing_year) ||
       word != "identity")
        return false;
    id.manufacturer_id = uint8_t(mid);
    // Cuts a text that is too long for the fixed field and still ends it with a zero byte.
    snprintf(id.oem_id, sizeof(id.oem_id), "%s", oem.c_str());
    snprintf(id.product_name, sizeof(id.product_name), "%s", product.c_str());
    id.product_revision_major = uint8_t(major);
    id.product_revision_minor = uint8_t(minor);
    id.manufacturing_month = uint8_t(month);
    for(Volume& v : card.volumes) {
        unsigned type = 0;
        if(!(file >> word >> v.sectors >> type >> v.csize >> v.serial) || word != "volume") return false;
        v.fs_type = uint8_t(type);
        // The extraction stops in front of the line end. Without skipping it, getline would return
        // the empty rest of the numbers line instead of the label.
        file.ignore(1);
        std::getline(file, v.label);
    }
    return true;
}

// Seeded once, at the first call. The generator's state has no lock of its own and relies on the
// callers holding card_mutex.
uint32_t random_u32() {
    static std::mt19937 generator{std::random_device{}()};
    return generator();
}

// ---- names

// The name as the volume compares it; a name that is no UTF-8 finds nothing.
std::string folded(std::string_view name) {
    // The empty string stands for a name that cannot be folded, and find_entry tests for it before
    // comparing.
    return ff_fold_name(name).value_or(std::string());
}

// The host keeps at most 255 bytes a name, so longer UTF-8 forms are
// refused here rather than failing half-way on the host.
std::optional<std::string> fat_name(std::string_view segment) {
    return ff_fat_name(segment, FF_MAX_LFN);
}

using ParsedPath = FfPath;

FRESULT parse_path(const TCHAR* path, ParsedPath& out) {
    return ff_parse_path(path, out, FF_MAX_LFN);
}

std::string volume_dir(int vol) {
    return card.root + "/" + kVolumeDirs[size_t(vol)];
}

// None covers a path that does not exist as well as one that is neither a plain file nor a
// directory.
enum class Kind { None, File, Dir };

// Passing `st` gives the caller the size and time from the same lookup. If the lookup fails, `st`
// is left as it was.
Kind host_kind(const std::string& host_path, struct stat* st = nullptr) {
    struct stat local {};
    struct stat& s = st ? *st : local;
    // lstat looks at a link itself and not at its target, so a link ends up as None below.
    if(lstat(host_path.c_str(), &s) != 0) return Kind::None;
    if(S_ISREG(s.st_mode)) return Kind::File;
    if(S_ISDIR(s.st_mode)) return Kind::Dir;
    return Kind::None; // links, devices and sockets are not part of a volume
}

// The entries of a host directory that FAT could hold, in a stable order.
std::vector<std::string> list_dir(const std::string& host_dir) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms do not throw. A folder that cannot be opened gives an empty list, and
    // an error on the way ends the list early.
    for(std::filesystem::directory_iterator it(host_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto fat = fat_name(name);
        // An entry is shown only if its FAT form is the very same text, so that a listed name can
        // be passed back to a call and name the same entry.
        if(!fat || *fat != name) continue;
        if(host_kind(host_dir + "/" + name) == Kind::None) continue;
        names.push_back(name);
    }
    // Sorted by folded name and then by bytes, so the order does not depend on how the host
    // returns its entries. The byte order among names that fold alike is the rule find_entry
    // follows.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const auto fa = folded(a), fb = folded(b);
        return fa != fb ? fa < fb : a < b;
    });
    return names;
}

// The entry FAT finds under `name`: of the entries that fold alike, the
// first in list_dir's order. One pass over the directory that folds each
// name and checks only the matches, since every path segment of every
// call comes here.
std::optional<std::string> find_entry(const std::string& host_dir, const std::string& name) {
    const auto wanted = folded(name);
    // Entries that cannot be folded also give an empty string, so an empty `wanted` would match
    // them.
    if(wanted.empty()) return std::nullopt;
    std::optional<std::string> found;
    std::error_code error;
    for(std::filesystem::directory_iterator it(host_dir, error), end; !error && it != end; it.increment(error)) {
        std::string entry = it->path().filename().string();
        // The smallest name in byte order wins, so a later or equal one is skipped before the
        // costlier folding. If \"README\" and \"readme\" fold alike, \"README\" is kept, because
        // 'R' (0x52) sorts before 'r' (0x72).
        if(found && entry >= *found) continue;
        if(folded(entry) != wanted) continue;
        const auto fat = fat_name(entry);
        if(!fat || *fat != entry) continue;
        if(host_kind(host_dir + "/" + entry) == Kind::None) continue;
        found = std::move(entry);
    }
    return found;
}

// What resolve found out about a path. For the volume's root, `parent` and `name` stay empty.
struct Resolved {
    int vol = 0;
    std::string parent;    // host directory of the last segment
    std::string name;      // the name as given (FAT form)
    std::string host_path; // empty when the last segment does not exist
    Kind kind = Kind::None;
    bool root = false;
};

// ---- volumes and objects

void drop_slots(int vol) {
    for(auto it = card.slots.begin(); it != card.slots.end();) {
        if(it->second.vol == vol) {
            if(it->second.fd >= 0) ::close(it->second.fd);
            it = card.slots.erase(it);
        } else {
            ++it;
        }
    }
}

// Matches the exact path, so slots of entries below a directory stay. f_open and f_unlink use it
// when the content behind other open objects goes away.
void drop_slots_at(const std::string& host_path) {
    for(auto it = card.slots.begin(); it != card.slots.end();) {
        if(it->second.host_path == host_path) {
            if(it->second.fd >= 0) ::close(it->second.fd);
            it = card.slots.erase(it);
        } else {
            ++it;
        }
    }
}

// Every object of the volume goes stale and the next access mounts anew.
void invalidate_volume(int vol) {
    drop_slots(vol);
    // A zero fs_type is what validate and ensure_mounted read as not mounted. The FATFS stays
    // registered, so no new f_mount is needed.
    if(card.volumes[size_t(vol)].fs) card.volumes[size_t(vol)].fs->fs_type = 0;
}

// A card that leaves or arrives forgets the volume objects registered for
// the previous one; their owners may be gone.
void forget_volumes() {
    for(int vol = 0; vol < FF_VOLUMES; vol++) {
        invalidate_volume(vol);
        card.volumes[size_t(vol)].fs = nullptr;
    }
}

// Rounds up to whole clusters. With 4096-byte clusters, 0 bytes take 0, 1 byte takes 1, 4096 take
// 1 and 4097 take 2. The volume's csize must not be zero.
uint32_t clusters_of(const Volume& v, uint64_t size) {
    return uint32_t((size + v.cluster_bytes() - 1) / v.cluster_bytes());
}

// Walks the tree through list_dir, so host entries the volume does not show take no space in the
// count.
uint32_t count_used(const Volume& v, const std::string& host_dir) {
    uint32_t used = 0;
    for(const std::string& name : list_dir(host_dir)) {
        struct stat st {};
        const std::string path = host_dir + "/" + name;
        const Kind kind = host_kind(path, &st);
        if(kind == Kind::File) used += clusters_of(v, uint64_t(st.st_size));
        // A directory costs one cluster however many entries it has, the same charge f_mkdir makes
        // and f_unlink gives back.
        if(kind == Kind::Dir) used += 1 + count_used(v, path);
    }
    return used;
}

// Fills the registered FATFS from the volume's data and the host folder. Until fs_type is set near
// the end, a failure leaves the volume unmounted.
FRESULT mount_now(int vol) {
    Volume& v = card.volumes[size_t(vol)];
    if(!v.fs) return FR_NOT_ENABLED;
    if(!alive()) return FR_NOT_READY;
    if(v.fs_type == 0 || v.sectors == 0) return FR_NO_FILESYSTEM;
    const std::string dir = volume_dir(vol);
    std::error_code ignored;
    // Brings back a volume folder that has gone missing. The error can be ignored because the
    // check that follows decides whether a real directory is there.
    std::filesystem::create_directories(dir, ignored);
    if(host_kind(dir) != Kind::Dir) return FR_DISK_ERR;
    // The host folder may hold more than the volume's nominal size. Capping the count keeps the
    // unsigned subtractions for free space from wrapping round.
    v.used_clusters = std::min(count_used(v, dir), v.clusters());
    v.fs->fs_type = v.fs_type;
    v.fs->pdrv = 0;
    v.fs->vol = BYTE(vol);
    // A new id for each mount makes objects opened under an earlier one fail in validate.
    v.fs->id = card.next_mount_id++;
    v.fs->csize = v.csize;
    v.fs->ssize = kSectorSize;
    // FAT numbers its data clusters from 2, so the table has two more entries than there are
    // clusters.
    v.fs->n_fatent = v.clusters() + 2;
    v.fs->free_clst = v.clusters() - v.used_clusters;
    return FR_OK;
}

// Mounts on first access, as FatFs does.
FRESULT ensure_mounted(int vol) {
    Volume& v = card.volumes[size_t(vol)];
    if(!v.fs) return FR_NOT_ENABLED;
    // Finding the card away makes the volume's open objects stale. Once it answers again, the next
    // access mounts anew and counts the clusters again.
    if(!alive()) {
        invalidate_volume(vol);
        return FR_NOT_READY;
    }
    if(v.fs->fs_type) return FR_OK;
    return mount_now(vol);
}

// Walks the path one segment at a time from the volume's folder. It also succeeds when just the
// last segment does not exist: then kind is None, and the caller decides whether that is an error
// or a name to create.
FRESULT resolve(const TCHAR* path, Resolved& out) {
    ParsedPath parsed;
    FRESULT res = parse_path(path, parsed);
    if(res != FR_OK) return res;
    res = ensure_mounted(parsed.vol);
    if(res != FR_OK) return res;
    out.vol = parsed.vol;
    std::string dir = volume_dir(parsed.vol);
    if(parsed.segments.empty()) {
        out.root = true;
        out.host_path = dir;
        out.kind = Kind::Dir;
        return FR_OK;
    }
    // Goes through all but the last segment, and these must be existing directories. For a/b/c the
    // loop enters a and b, and c is looked up after it.
    for(size_t i = 0; i + 1 < parsed.segments.size(); i++) {
        const auto entry = find_entry(dir, parsed.segments[i]);
        if(!entry || host_kind(dir + "/" + *entry) != Kind::Dir) return FR_NO_PATH;
        // Continues with the spelling stored on the host and not the caller's, since the host may
        // tell upper and lower case apart.
        dir += "/" + *entry;
    }
    out.parent = dir;
    out.name = parsed.segments.back();
    if(const auto entry = find_entry(dir, out.name)) {
        out.host_path = dir + "/" + *entry;
        out.kind = host_kind(out.host_path);
    }
    return FR_OK;
}

// Checks that an object still belongs to the current mount, that the card answers and that the
// slot exists. On success it sets `found` and returns the volume; on failure `found` is not
// changed. The object calls start here and do not mount anything.
Volume* validate(const FFOBJID& obj, DWORD slot, Slot** found) {
    if(!obj.fs || !obj.fs->fs_type || obj.fs->id != obj.id || !alive()) return nullptr;
    const auto it = card.slots.find(slot);
    // The slot's own mount id is compared too, so a matching slot number alone is not enough.
    if(it == card.slots.end() || it->second.id != obj.id) return nullptr;
    *found = &it->second;
    return &card.volumes[it->second.vol];
}

void fill_info(FILINFO* fno, const std::string& name, const struct stat& st, Kind kind) {
    fno->fsize = kind == Kind::File ? FSIZE_t(st.st_size) : 0;
    fno->fattrib = kind == Kind::Dir ? AM_DIR : AM_ARC;
    const time_t t = st.st_mtime;
    struct tm tm {};
    localtime_r(&t, &tm);
    // FAT packs the date as years since 1980, month and day, while tm_year counts from 1900. 15
    // March 2024 gives (44 << 9) | (3 << 5) | 15 = 22639. Years before 1980 are stored as 1980.
    fno->fdate = WORD(((std::max(tm.tm_year - 80, 0)) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    // Seconds are kept in steps of two to fit five bits. 13:45:30 gives (13 << 11) | (45 << 5) |
    // 15 = 28079.
    fno->ftime = WORD((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
    fno->altname[0] = 0;
    snprintf(fno->fname, sizeof(fno->fname), "%s", name.c_str());
}

// FAT keeps a file's size in 32 bits, so a file ends at 4 GiB less one byte there. exFAT has 64
// bits for it.
uint64_t max_file_size(const Volume& v) {
    return v.fs_type == FS_EXFAT ? UINT64_MAX : 0xFFFFFFFFull;
}

// Grows or shrinks a file's share of the volume; false when it would not fit.
bool account(Volume& v, uint64_t old_size, uint64_t new_size) {
    const uint32_t before = clusters_of(v, old_size), after = clusters_of(v, new_size);
    if(after > before && after - before > v.clusters() - v.used_clusters) return false;
    v.used_clusters = v.used_clusters + after - before;
    // The FATFS carries its own copy of the free count, which has to follow.
    if(v.fs) v.fs->free_clst = v.clusters() - v.used_clusters;
    return true;
}

// The largest end a file of `size` may grow to on this volume.
uint64_t max_end(const Volume& v, uint64_t size) {
    // The file's present clusters, including the unused rest of the last one, plus all free ones.
    // A 5000-byte file with 4096-byte clusters and 3 free may grow to (2 + 3) * 4096 = 20480
    // bytes.
    const uint64_t end = (uint64_t(clusters_of(v, size)) + (v.clusters() - v.used_clusters)) * v.cluster_bytes();
    return std::min(end, max_file_size(v));
}

bool folder_has_entries(const std::string& dir) {
    std::error_code error;
    // is_empty returns false when it fails, so the error has to be tested after it. Any host entry
    // counts here, even one that list_dir would hide.
    return std::filesystem::is_directory(dir, error) && !std::filesystem::is_empty(dir, error) && !error;
}

// Deletes the folder with all its content and makes it again.
bool wipe_volume(int vol) {
    const std::string dir = volume_dir(vol);
    std::error_code error;
    std::filesystem::remove_all(dir, error);
    if(error) return false;
    // create_directories returns false for a folder that already exists, so true means that it was
    // really made anew. A folder that was missing before is no error.
    return std::filesystem::create_directories(dir, error) && !error;
}

// Picks the file system type from the size and the allowed formats and puts the cluster size into
// `csize`.
uint8_t choose_type(uint32_t sectors, BYTE opt, uint16_t& csize, DWORD au) {
    uint8_t type;
    // exFAT is taken when it is the sole format allowed, or when it is allowed and the volume has
    // at least 0x4000000 sectors, which is 32 GiB.
    if((opt & FM_ANY) == FM_EXFAT || ((opt & FM_EXFAT) && sectors >= 0x4000000)) {
        type = FS_EXFAT;
        // Clusters of 128 KiB from 32 GiB on, 32 KiB from 256 MiB on (0x80000 sectors), and 4 KiB
        // below that.
        csize = sectors >= 0x4000000 ? 256 : sectors >= 0x80000 ? 64 : 8;
    } else {
        csize = 8;
        const uint32_t clusters = sectors / csize;
        // The FAT types are told apart by cluster count. 32768 sectors make 4096 clusters, which
        // is past 4085 and so FAT16.
        type = clusters < 4085 ? FS_FAT12 : clusters < 65525 ? FS_FAT16 : FS_FAT32;
        // The size only suggests a type. These two lines then swap between FAT32 and the smaller
        // types when the caller did not allow the suggested one.
        if(type == FS_FAT32 && !(opt & FM_FAT32)) type = FS_FAT16;
        if(type != FS_FAT32 && !(opt & FM_FAT)) type = FS_FAT32;
    }
    // A caller's cluster size counts if it is a power of two from 512 bytes to 16 MiB; for 4096
    // csize becomes 8. Zero or any other value keeps the choice made above. The largest gives
    // 32768, which still fits 16 bits.
    if(au >= kSectorSize && au <= 0x1000000 && (au & (au - 1)) == 0) csize = uint16_t(au / kSectorSize);
    return type;
}

} // namespace

// ---- the board's side

bool ff_host_card_insert(const std::string& root, uint32_t first_sectors, uint32_t second_sectors) {
    std::lock_guard lock(card_mutex);
    // Has to come first: it closes the descriptors still open on the previous card before the
    // state is replaced.
    forget_volumes();
    card.root = root;
    card.inserted = true;
    card.dead = false;
    std::error_code error;
    std::filesystem::create_directories(root, error);
    switch(load_card()) {
    case CardFile::Loaded:
        return true;
    case CardFile::Unreadable:
        // Later calls then see no card, so whatever read_card had filled in is not used.
        card.inserted = false;
        return false;
    case CardFile::Missing:
        break;
    }
    // The random serial number lets two newly made cards be told apart.
    card.identity = FfHostCardIdentity{0x15, "OV", "HOSTC", 1, 0, random_u32(), 12, 2026};
    const uint32_t sizes[] = {first_sectors, second_sectors};
    for(int vol = 0; vol < FF_VOLUMES; vol++) {
        Volume& v = card.volumes[size_t(vol)];
        v.sectors = sizes[vol];
        // Allowing exFAT alone makes both volumes exFAT whatever their size, and the size then
        // sets just the clusters.
        v.fs_type = choose_type(v.sectors, FM_EXFAT, v.csize, 0);
        v.serial = random_u32();
        v.label.clear();
        // A volume's folder that holds files already is taken as the
        // volume: nothing a user or a tool put there is lost.
        if(folder_has_entries(volume_dir(vol))) continue;
        if(!wipe_volume(vol)) return false;
    }
    // Written last, so that if making a folder fails there is still no description, and the next
    // insert treats the card as new again.
    return save_card();
}

// Closes the open files and unregisters the volume objects, so after another insert the program
// has to call f_mount again.
void ff_host_card_remove() {
    std::lock_guard lock(card_mutex);
    forget_volumes();
    card.inserted = false;
}

// Objects stay open and work again once the card is no longer dead, unless a call with a path came
// in between: ensure_mounted drops them then.
void ff_host_card_set_dead(bool dead) {
    std::lock_guard lock(card_mutex);
    card.dead = dead;
}

bool ff_host_card_alive() {
    std::lock_guard lock(card_mutex);
    return alive();
}

FfHostCardIdentity ff_host_card_identity() {
    std::lock_guard lock(card_mutex);
    return card.identity;
}

// ---- the disk interface

namespace {
// The volumes are kept in folders, so nothing reads the linked driver yet.
[[maybe_unused]] const DiskioDriver* linked_driver = nullptr;
[[maybe_unused]] BYTE linked_lun = 0;
} // namespace

extern "C" {

BYTE disk_link_driver(BYTE pdrv, const DiskioDriver* driver, BYTE lun) {
    std::lock_guard lock(card_mutex);
    if(pdrv != 0 || driver == nullptr) return 1;
    linked_driver = driver;
    linked_lun = lun;
    return 0;
}

// Takes no lock itself because disk_status does, and the mutex cannot be locked twice.
DSTATUS disk_initialize(BYTE pdrv) {
    return disk_status(pdrv);
}

DSTATUS disk_status(BYTE pdrv) {
    std::lock_guard lock(card_mutex);
    if(pdrv != 0) return STA_NOINIT;
    if(!card.inserted) return STA_NOINIT | STA_NODISK;
    // A dead card lacks STA_NODISK, so a caller can tell it from an empty slot.
    return card.dead ? STA_NOINIT : 0;
}

DRESULT disk_ioctl(BYTE pdrv, BYTE cmd, void* buff) {
    std::lock_guard lock(card_mutex);
    if(pdrv != 0) return RES_PARERR;
    if(!alive()) return RES_NOTRDY;
    switch(cmd) {
    // Nothing is held back at this level. File data is handed to the host by f_write, and f_sync
    // asks the host to store it.
    case CTRL_SYNC:
        return RES_OK;
    case GET_SECTOR_COUNT:
        if(!buff) return RES_PARERR;
        *static_cast<DWORD*>(buff) = total_sectors();
        return RES_OK;
    // The sector size is written as a WORD, the other answers as a DWORD, so the caller's buffer
    // must match the command.
    case GET_SECTOR_SIZE:
        if(!buff) return RES_PARERR;
        *static_cast<WORD*>(buff) = kSectorSize;
        return RES_OK;
    case GET_BLOCK_SIZE:
        if(!buff) return RES_PARERR;
        *static_cast<DWORD*>(buff) = kSectorSize;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

// ---- FatFs calls

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    std::lock_guard lock(card_mutex);
    ParsedPath parsed;
    const FRESULT res = parse_path(path ? path : "", parsed);
    if(res != FR_OK) return res;
    // Runs while v.fs still points to the earlier object, so that one is marked unmounted before
    // the new one takes its place.
    invalidate_volume(parsed.vol);
    Volume& v = card.volumes[size_t(parsed.vol)];
    v.fs = fs;
    // A null `fs` just unregisters the volume.
    if(!fs) return FR_OK;
    // Zero makes the first call with a path mount the volume, even if the caller's memory held
    // something else.
    fs->fs_type = 0;
    fs->id = card.next_mount_id++;
    // With opt 1 a failed mount is reported at once, but the object stays registered and a later
    // access tries again.
    return opt == 1 ? mount_now(parsed.vol) : FR_OK;
}

// Resolves the path, opens or creates the host file, and ties it to the FIL through a new slot.
// From then on the slot owns the descriptor.
FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    // Cleared before anything can fail, so that a FIL whose open failed is refused by the other
    // calls.
    fp->obj.fs = nullptr;
    Resolved r;
    FRESULT res = resolve(path, r);
    if(res != FR_OK) return res;
    if(r.root) return FR_INVALID_NAME;
    Volume& v = card.volumes[size_t(r.vol)];
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    const bool creates = mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW);
    int fd = -1;
    if(r.kind == Kind::None) {
        if(!creates) return FR_NO_FILE;
        r.host_path = r.parent + "/" + r.name;
        // O_EXCL makes the host create the file only if nothing has that name, so an entry that
        // resolve could not see is not opened by mistake.
        fd = ::open(r.host_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        // Something the volume does not show (a link) holds the name.
        if(fd < 0) return errno == EEXIST ? FR_DENIED : FR_DISK_ERR;
    } else {
        if(r.kind == Kind::Dir) return creates ? FR_DENIED : FR_NO_FILE;
        if(mode & FA_CREATE_NEW) return FR_EXIST;
        // A file opened only to read is opened read-only on the host, so a
        // read-only font or certificate bundle on the card still reads.
        const int access = (mode & (FA_WRITE | FA_CREATE_ALWAYS)) ? O_RDWR : O_RDONLY;
        fd = ::open(r.host_path.c_str(), access | O_NOFOLLOW | O_CLOEXEC);
        if(fd < 0) return errno == EACCES || errno == EPERM || errno == EROFS ? FR_DENIED : FR_DISK_ERR;
        if(mode & FA_CREATE_ALWAYS) {
            struct stat st {};
            // The size is needed before the cut, to give the file's clusters back afterwards.
            fstat(fd, &st);
            // Other objects open on this file hold a size that is about to be wrong, so they are
            // made stale first.
            drop_slots_at(r.host_path);
            if(ftruncate(fd, 0) != 0) {
                ::close(fd);
                return FR_DISK_ERR;
            }
            account(v, uint64_t(st.st_size), 0);
        }
    }
    struct stat st {};
    // Taken after a possible truncation, so the object starts with the size the file has now.
    fstat(fd, &st);
    const DWORD id = card.next_slot++;
    card.slots[id] = Slot{r.vol, v.fs->id, r.host_path, fd, {}};
    fp->obj.fs = v.fs;
    fp->obj.id = v.fs->id;
    fp->obj.attr = AM_ARC;
    fp->obj.objsize = FSIZE_t(st.st_size);
    fp->flag = mode & (FA_READ | FA_WRITE);
    fp->err = 0;
    fp->slot = id;
    // In FatFs the append flag has more than one bit and shares one with FA_OPEN_ALWAYS, so the
    // whole mask is compared and not just tested for non-zero.
    fp->fptr = (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND ? fp->obj.objsize : 0;
    return FR_OK;
}

FRESULT f_close(FIL* fp) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    // Fails for an object whose volume was mounted anew or whose file was deleted. Its descriptor
    // has already been closed by then.
    if(!validate(fp->obj, fp->slot, &slot)) return FR_INVALID_OBJECT;
    ::close(slot->fd);
    // `slot` points into the map and is invalid after this, which is why the descriptor is closed
    // first.
    card.slots.erase(fp->slot);
    fp->obj.fs = nullptr;
    return FR_OK;
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    // Set before any check, so the caller reads a count of 0 after an early error.
    if(br) *br = 0;
    if(!fp || !br || (!buff && btr)) return fp ? FR_INVALID_PARAMETER : FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    if(!validate(fp->obj, fp->slot, &slot)) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_READ)) return FR_DENIED;
    // A position at or past the end leaves nothing to read. With a size of 100 and a position of
    // 90, a request for 50 bytes gets 10.
    const uint64_t left = fp->obj.objsize > fp->fptr ? fp->obj.objsize - fp->fptr : 0;
    size_t want = size_t(std::min<uint64_t>(btr, left));
    auto* out = static_cast<uint8_t*>(buff);
    while(want > 0) {
        // Reads at the object's own position and not the host's file offset. The host may return
        // less than asked, hence the loop.
        const ssize_t got = pread(slot->fd, out + *br, want, off_t(fp->fptr));
        // Zero bytes means that the host file is shorter than the object believes. That ends the
        // read with a short count and no error.
        if(got <= 0) return got < 0 ? FR_DISK_ERR : FR_OK;
        *br += UINT(got);
        fp->fptr += FSIZE_t(got);
        want -= size_t(got);
    }
    return FR_OK;
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if(bw) *bw = 0;
    if(!fp || !bw || (!buff && btw)) return fp ? FR_INVALID_PARAMETER : FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    Volume* v = validate(fp->obj, fp->slot, &slot);
    if(!v) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    // A full volume takes what fits and reports success with a short count.
    const uint64_t limit = max_end(*v, fp->obj.objsize);
    // With a limit of 20480 and a position of 20000, a request for 1000 bytes is cut to 480.
    size_t want = fp->fptr >= limit ? 0 : size_t(std::min<uint64_t>(btw, limit - fp->fptr));
    const auto* in = static_cast<const uint8_t*>(buff);
    while(want > 0) {
        const ssize_t put = pwrite(slot->fd, in + *bw, want, off_t(fp->fptr));
        // What was written before the error stays counted in `bw` and in the position.
        if(put <= 0) return FR_DISK_ERR;
        *bw += UINT(put);
        fp->fptr += FSIZE_t(put);
        want -= size_t(put);
        // Overwriting inside the file takes no new clusters, so only growth is charged. The
        // request was capped by max_end, so the charge fits.
        if(fp->fptr > fp->obj.objsize) {
            account(*v, fp->obj.objsize, fp->fptr);
            fp->obj.objsize = fp->fptr;
        }
    }
    return FR_OK;
}

// A target inside the file just moves the position. One past the end may make the file longer.
FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    Volume* v = validate(fp->obj, fp->slot, &slot);
    if(!v) return FR_INVALID_OBJECT;
    if(ofs > fp->obj.objsize) {
        // Read-only objects stop at the end; writable ones grow as far as the volume allows.
        if(!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;
        } else {
            // On a full volume the position may end up short of the target and the call still
            // returns FR_OK, so a caller has to compare fptr with what it asked for.
            ofs = std::min<FSIZE_t>(ofs, max_end(*v, fp->obj.objsize));
            if(ofs > fp->obj.objsize) {
                // The host fills the added range with zero bytes.
                if(ftruncate(slot->fd, off_t(ofs)) != 0) return FR_DISK_ERR;
                account(*v, fp->obj.objsize, ofs);
                fp->obj.objsize = ofs;
            }
        }
    }
    fp->fptr = ofs;
    return FR_OK;
}

// Cuts the file at the current position. At the end of the file it does nothing and reports
// success.
FRESULT f_truncate(FIL* fp) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    Volume* v = validate(fp->obj, fp->slot, &slot);
    if(!v) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    if(fp->fptr < fp->obj.objsize) {
        // The host file changes first, so a failure leaves the size and the cluster count as they
        // were.
        if(ftruncate(slot->fd, off_t(fp->fptr)) != 0) return FR_DISK_ERR;
        account(*v, fp->obj.objsize, fp->fptr);
        fp->obj.objsize = fp->fptr;
    }
    return FR_OK;
}

FRESULT f_sync(FIL* fp) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    if(!validate(fp->obj, fp->slot, &slot)) return FR_INVALID_OBJECT;
    // An object without write access has nothing to store, so the host is not asked.
    if((fp->flag & FA_WRITE) && fdatasync(slot->fd) != 0) return FR_DISK_ERR;
    return FR_OK;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if(!dp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    dp->obj.fs = nullptr;
    Resolved r;
    const FRESULT res = resolve(path, r);
    if(res != FR_OK) return res;
    if(r.kind != Kind::Dir) return FR_NO_PATH;
    Volume& v = card.volumes[size_t(r.vol)];
    const DWORD id = card.next_slot++;
    // The names are listed once, here. Entries created later do not appear until the directory is
    // rewound or opened again.
    card.slots[id] = Slot{r.vol, v.fs->id, r.host_path, -1, list_dir(r.host_path)};
    dp->obj.fs = v.fs;
    dp->obj.id = v.fs->id;
    dp->obj.attr = AM_DIR;
    dp->obj.objsize = 0;
    dp->slot = id;
    dp->index = 0;
    return FR_OK;
}

FRESULT f_closedir(DIR* dp) {
    if(!dp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    if(!validate(dp->obj, dp->slot, &slot)) return FR_INVALID_OBJECT;
    // A directory slot has no host descriptor, so removing it is all there is to do.
    card.slots.erase(dp->slot);
    dp->obj.fs = nullptr;
    return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    if(!dp) return FR_INVALID_OBJECT;
    std::lock_guard lock(card_mutex);
    Slot* slot = nullptr;
    if(!validate(dp->obj, dp->slot, &slot)) return FR_INVALID_OBJECT;
    // A null `fno` rewinds: the directory is listed again and reading starts from its first entry.
    if(!fno) {
        slot->names = list_dir(slot->host_path);
        dp->index = 0;
        return FR_OK;
    }
    while(dp->index < slot->names.size()) {
        // The index moves on before the entry is checked, so one that has vanished is skipped and
        // not tried again.
        const std::string& name = slot->names[dp->index++];
        struct stat st {};
        const Kind kind = host_kind(slot->host_path + "/" + name, &st);
        if(kind == Kind::None) continue; // removed since the directory was read
        fill_info(fno, name, st, kind);
        return FR_OK;
    }
    // The end is reported as success with an empty name, and further calls give the same answer.
    fno->fname[0] = 0;
    return FR_OK;
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    std::lock_guard lock(card_mutex);
    Resolved r;
    const FRESULT res = resolve(path, r);
    if(res != FR_OK) return res;
    if(r.root) return FR_INVALID_NAME;
    struct stat st {};
    // The entry is looked up once more to get its size and time, and it may have gone from the
    // host since resolve saw it.
    if(r.kind == Kind::None || host_kind(r.host_path, &st) == Kind::None) return FR_NO_FILE;
    // Reports the spelling stored on the volume and not the caller's. Dropping the parent and one
    // slash from \"/x/ext/a/B.TXT\" leaves \"B.TXT\". A null `fno` makes the call a test for
    // existence.
    if(fno) fill_info(fno, r.host_path.substr(r.parent.size() + 1), st, r.kind);
    return FR_OK;
}

FRESULT f_unlink(const TCHAR* path) {
    std::lock_guard lock(card_mutex);
    Resolved r;
    const FRESULT res = resolve(path, r);
    if(res != FR_OK) return res;
    if(r.root) return FR_INVALID_NAME;
    if(r.kind == Kind::None) return FR_NO_FILE;
    Volume& v = card.volumes[size_t(r.vol)];
    if(r.kind == Kind::Dir) {
        // Empty here means empty as the volume shows it. If the host folder still holds hidden
        // entries, rmdir refuses and the answer is the same.
        if(!list_dir(r.host_path).empty()) return FR_DENIED;
        if(::rmdir(r.host_path.c_str()) != 0) return FR_DENIED;
        // Passing one cluster's worth of bytes gives back exactly the one cluster a directory is
        // charged.
        account(v, v.cluster_bytes(), 0);
    } else {
        struct stat st {};
        // The size must be read before the file is gone, since account needs it to free the
        // clusters.
        host_kind(r.host_path, &st);
        if(::unlink(r.host_path.c_str()) != 0) return FR_DISK_ERR;
        account(v, uint64_t(st.st_size), 0);
    }
    // Objects still open on the deleted entry become stale, and their host descriptors are closed.
    drop_slots_at(r.host_path);
    return FR_OK;
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    std::lock_guard lock(card_mutex);
    Resolved from, to;
    FRESULT res = resolve(path_old, from);
    if(res != FR_OK) return res;
    if(from.root) return FR_INVALID_NAME;
    if(from.kind == Kind::None) return FR_NO_FILE;
    res = resolve(path_new, to);
    if(res != FR_OK) return res;
    if(to.root) return FR_INVALID_NAME;
    if(to.vol != from.vol) return FR_INVALID_DRIVE;
    // The same entry under another case is a new name for it
    if(to.kind != Kind::None && to.host_path != from.host_path) return FR_EXIST;
    // Built from the name as given, not the stored one, so a rename that changes only the case
    // does change the spelling.
    const std::string target = to.parent + "/" + to.name;
    // A directory cannot move into its own subtree
    if(from.kind == Kind::Dir && target.compare(0, from.host_path.size() + 1, from.host_path + "/") == 0) {
        return FR_INVALID_NAME;
    }
    // An open object would lose its name under it
    for(const auto& [id, slot] : card.slots) {
        (void)id;
        // The added slash keeps neighbours apart: moving /ext/a is blocked by an open /ext/a/x but
        // not by /ext/ab.
        if(slot.host_path == from.host_path ||
           slot.host_path.compare(0, from.host_path.size() + 1, from.host_path + "/") == 0) {
            return FR_LOCKED;
        }
    }
    // The data stays on the same volume, so the cluster count needs no change.
    if(::rename(from.host_path.c_str(), target.c_str()) != 0) return FR_DISK_ERR;
    return FR_OK;
}

FRESULT f_mkdir(const TCHAR* path) {
    std::lock_guard lock(card_mutex);
    Resolved r;
    const FRESULT res = resolve(path, r);
    if(res != FR_OK) return res;
    if(r.root || r.kind != Kind::None) return FR_EXIST;
    Volume& v = card.volumes[size_t(r.vol)];
    // Charged before the host folder is made, so a full volume refuses without touching the host.
    // The charge is returned if mkdir fails.
    if(!account(v, 0, 1)) return FR_DENIED; // a directory takes one cluster
    if(::mkdir((r.parent + "/" + r.name).c_str(), 0755) != 0) {
        account(v, 1, 0);
        return errno == EEXIST ? FR_DENIED : FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    std::lock_guard lock(card_mutex);
    ParsedPath parsed;
    FRESULT res = parse_path(path, parsed);
    if(res == FR_OK) res = ensure_mounted(parsed.vol);
    if(res != FR_OK) return res;
    Volume& v = card.volumes[size_t(parsed.vol)];
    // Comes from the running count and not from a new walk, so files changed directly on the host
    // show up after the next mount.
    v.fs->free_clst = v.clusters() - v.used_clusters;
    if(nclst) *nclst = v.fs->free_clst;
    if(fatfs) *fatfs = v.fs;
    return FR_OK;
}

// Needs a card that answers but no registered FATFS, so a volume without a file system can be
// formatted. All files on it are deleted.
FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len) {
    std::lock_guard lock(card_mutex);
    ParsedPath parsed;
    const FRESULT res = parse_path(path, parsed);
    if(res != FR_OK) return res;
    if(!alive()) return FR_NOT_READY;
    // The work buffer is checked as FatFs callers expect, but nothing is written to it.
    if(!work || len < FF_MAX_SS) return FR_MKFS_ABORTED;
    Volume& v = card.volumes[size_t(parsed.vol)];
    if(v.sectors == 0) return FR_MKFS_ABORTED;
    // Closes the open files before their folder is wiped. A registered FATFS stays and is mounted
    // with the new format at the next access.
    invalidate_volume(parsed.vol);
    // An `opt` of 0 allows every format, and the size decides.
    v.fs_type = choose_type(v.sectors, opt ? opt : FM_ANY, v.csize, au);
    v.serial = random_u32();
    v.label.clear();
    if(!wipe_volume(parsed.vol) || !save_card()) return FR_DISK_ERR;
    return FR_OK;
}

// Divides the card's present total between the two volumes and empties both, even if a size stays
// the same.
FRESULT f_fdisk(BYTE pdrv, const DWORD* szt, void* work) {
    std::lock_guard lock(card_mutex);
    if(pdrv != 0) return FR_INVALID_DRIVE;
    if(!alive()) return FR_NOT_READY;
    if(!szt || !work) return FR_INVALID_PARAMETER;
    // Only the two partitions that the volumes map to can be held here.
    if(szt[2] || szt[3]) return FR_INVALID_PARAMETER;
    const uint64_t total = total_sectors();
    uint64_t left = total;
    for(int vol = 0; vol < FF_VOLUMES; vol++) {
        // Values up to 100 are percentages, larger ones are sectors. With a total of 1000000 and
        // {50, 100}, the first volume gets 500000 and the second asks for 1000000 but is held to
        // the 500000 left.
        uint64_t size = szt[vol] <= 100 ? total * szt[vol] / 100 : szt[vol];
        size = std::min(size, left);
        left -= size;
        invalidate_volume(vol);
        card.volumes[size_t(vol)].sectors = uint32_t(size);
        // Leaves the volume without a file system, so mounting gives FR_NO_FILESYSTEM until f_mkfs
        // has run.
        card.volumes[size_t(vol)].fs_type = 0;
        card.volumes[size_t(vol)].label.clear();
        if(!wipe_volume(vol)) return FR_DISK_ERR;
    }
    return save_card() ? FR_OK : FR_DISK_ERR;
}

FRESULT f_setlabel(const TCHAR* label) {
    std::lock_guard lock(card_mutex);
    if(!label) return FR_INVALID_PARAMETER;
    std::string_view text(label);
    int vol = 0;
    // A leading digit and colon choose the volume: \"1:DATA\" sets the label DATA on volume 1.
    // Without them volume 0 is meant.
    if(text.size() >= 2 && text[1] == ':') {
        if(text[0] < '0' || text[0] >= '0' + FF_VOLUMES) return FR_INVALID_DRIVE;
        vol = text[0] - '0';
        text.remove_prefix(2);
    }
    const FRESULT res = ensure_mounted(vol);
    if(res != FR_OK) return res;
    Volume& v = card.volumes[size_t(vol)];
    // FAT pads labels with spaces, so trailing ones carry no meaning. What is left may be empty,
    // which removes the label.
    while(!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    auto points = ff_decode_utf8(text);
    // The limit of 11 counts characters and not bytes, so the text is decoded first.
    if(!points || points->size() > 11) return FR_INVALID_NAME;
    // exFAT bars fewer characters in a label than FAT does.
    const std::u32string_view bad = v.fs_type == FS_EXFAT ? U"\"*/:<>?\\|" : U"\"*+,.:;<=>?[]|/\\";
    std::string out;
    for(char32_t c : *points) {
        if(c < 0x20 || c == 0x7F || bad.find(c) != std::u32string_view::npos) return FR_INVALID_NAME;
        if(v.fs_type != FS_EXFAT && c >= 0x80) return FR_INVALID_NAME; // no code page for it
    }
    out = std::string(text);
    // FAT labels are kept in upper case. Only ASCII is left at this point, and the cast keeps
    // toupper's argument from being negative.
    if(v.fs_type != FS_EXFAT)
        for(char& c : out)
            c = char(toupper(uint8_t(c)));
    v.label = out;
    // Stored at once, so the label is still there after the card is inserted again.
    return save_card() ? FR_OK : FR_DISK_ERR;
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    std::lock_guard lock(card_mutex);
    ParsedPath parsed;
    FRESULT res = parse_path(path, parsed);
    if(res == FR_OK) res = ensure_mounted(parsed.vol);
    if(res != FR_OK) return res;
    const Volume& v = card.volumes[size_t(parsed.vol)];
    // The caller's buffer must have room for 34 bytes including the final zero; a longer label is
    // cut. Either output may be null if it is not wanted.
    if(label) snprintf(label, 34, "%s", v.label.c_str());
    if(vsn) *vsn = v.serial;
    return FR_OK;
}

} // extern "C"
