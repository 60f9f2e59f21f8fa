// Our own code standing in for FatFs (see ff.h): FAT12/16/32 and exFAT file
// systems on the sectors of the block device behind the disk interface.
//
// File data goes to the device directly; the FAT, the allocation bitmap and
// directory sectors pass through a small write-back cache that every call
// empties before it returns, so nothing a call reported done waits in memory.
// A file's directory entry (size, first cluster, time) is written by f_sync
// and f_close, as FatFs does. Every cluster number and count read from the
// device is checked against the volume before it is used, so a damaged
// volume gives an error, never a read outside it or an endless walk.
#include "ff.h"
#include "diskio.h"
#include "fatfs/ff_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The one sector size this code handles; mount_fat and mount_exfat refuse a volume that states
// another.
constexpr uint32_t SS = 512;
// The end-of-chain mark inside this code, whatever the FAT type: fat_get turns each type's end
// values into it and fat_put turns it back. In `free_count` the same value means "not counted
// yet".
constexpr uint32_t Eoc = 0xFFFFFFFF;
// At 32 bytes a slot this is 2 MiB of directory. It also bounds every walk by dir_next, so a
// directory whose chain loops still comes to an end.
constexpr uint32_t MaxDirSlots = 65536;
constexpr uint32_t FatMaxFile = 0xFFFFFFFF;
// The FAT type follows from the number of clusters alone: below 4085 it is FAT12, below 65525
// FAT16, from there on FAT32. Mounting and formatting both use these bounds, so a volume formatted
// here is read back as the same type.
constexpr uint32_t MinFat16 = 4085, MinFat32 = 65525;

// The load and store helpers work byte by byte in little-endian order, so fields at odd offsets
// and hosts of any byte order need no special care.
uint16_t ld16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t ld32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t ld64(const uint8_t* p) {
    return uint64_t(ld32(p)) | uint64_t(ld32(p + 4)) << 32;
}
void st16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void st32(uint8_t* p, uint32_t v) {
    st16(p, uint16_t(v));
    st16(p + 2, uint16_t(v >> 16));
}
void st64(uint8_t* p, uint64_t v) {
    st32(p, uint32_t(v));
    st32(p + 4, uint32_t(v >> 32));
}

// Guards all the state below: cache, volumes and open objects. Each f_ function takes it on entry
// and holds it to its return; the helpers in this namespace expect it held. It is not recursive,
// so a helper must not call an f_ function.
std::mutex fs_mutex;

// ---- the sector cache (one device)

struct CacheLine {
    bool valid = false;
    bool dirty = false;
    uint32_t sector = 0;
    // The clock at the last cache_get of this line; the line with the smallest value is the one
    // reused.
    uint64_t used = 0;
    // The clock when the line went from clean to dirty; cache_flush writes in this order.
    uint64_t dirtied = 0;
    std::array<uint8_t, SS> data{};
};

// A pointer from cache_get is good only until the next cache_get, which may give the line to
// another sector. Code that needs two sectors copies what it wants from the first.
constexpr size_t CacheLines = 32;
std::array<CacheLine, CacheLines> cache;
uint64_t cache_clock = 0;

// A failed write leaves the line dirty, so its content is not lost and a later flush tries it
// again.
FRESULT write_line(CacheLine& line) {
    if(disk_write(0, line.data.data(), line.sector, 1) != RES_OK) return FR_DISK_ERR;
    line.dirty = false;
    return FR_OK;
}

// Writes what the cache holds back, in the order it was changed.
FRESULT cache_flush() {
    std::vector<CacheLine*> dirty;
    for(CacheLine& line : cache)
        if(line.valid && line.dirty) dirty.push_back(&line);
    std::sort(dirty.begin(), dirty.end(), [](auto* a, auto* b) { return a->dirtied < b->dirtied; });
    for(CacheLine* line : dirty)
        if(write_line(*line) != FR_OK) return FR_DISK_ERR;
    return FR_OK;
}

// Forgets everything, written or not (the device went away or was rebuilt).
void cache_clear() {
    for(CacheLine& line : cache)
        line = CacheLine{};
}

// Forgets these sectors without writing them, so it is only for sectors about to be overwritten
// whole. The range is tested by a difference, as first + count could overflow at the end of the
// device.
void cache_drop(uint32_t first, uint32_t count) {
    for(CacheLine& line : cache)
        if(line.valid && line.sector >= first && line.sector - first < count) line.valid = line.dirty = false;
}

CacheLine* cache_find(uint32_t sector) {
    for(CacheLine& line : cache)
        if(line.valid && line.sector == sector) return &line;
    return nullptr;
}

// The sector in the cache; `fresh` skips reading it (the caller fills it whole).
FRESULT cache_get(uint32_t sector, CacheLine*& out, bool fresh = false) {
    CacheLine* line = cache_find(sector);
    if(!line) {
        // An unused line is taken first, otherwise the one not used for the longest time.
        line = &cache[0];
        for(CacheLine& candidate : cache) {
            if(!candidate.valid) {
                line = &candidate;
                break;
            }
            if(candidate.used < line->used) line = &candidate;
        }
        // A dirty line is written out before it is reused. If that fails it stays valid and dirty,
        // and the caller gets the error instead of the sector.
        if(line->valid && line->dirty && write_line(*line) != FR_OK) return FR_DISK_ERR;
        // The line is invalid while it is being filled: after a failed read it must not be found
        // under its old sector number with foreign bytes in it.
        line->valid = false;
        if(!fresh && disk_read(0, line->data.data(), sector, 1) != RES_OK) return FR_DISK_ERR;
        line->valid = true;
        line->dirty = false;
        line->sector = sector;
    }
    line->used = ++cache_clock;
    out = line;
    return FR_OK;
}

// A line changed again while dirty keeps the time of its first change, so repeated updates of one
// sector do not move it back in the flush order.
void mark_dirty(CacheLine* line) {
    if(!line->dirty) line->dirtied = ++cache_clock;
    line->dirty = true;
}

// Sectors for file data: what the cache holds of them wins.
FRESULT read_sectors(uint32_t sector, uint8_t* out, uint32_t count) {
    // When none of the sectors is cached, one device read fetches the whole run. Otherwise the run
    // goes sector by sector through the cache, because a cached line may be newer than the device;
    // this also brings the rest of the run into the cache.
    bool cached = false;
    for(uint32_t i = 0; i < count && !cached; i++)
        cached = cache_find(sector + i) != nullptr;
    if(!cached) return disk_read(0, out, sector, count) == RES_OK ? FR_OK : FR_DISK_ERR;
    for(uint32_t i = 0; i < count; i++) {
        CacheLine* line = nullptr;
        if(cache_get(sector + i, line) != FR_OK) return FR_DISK_ERR;
        std::memcpy(out + size_t(i) * SS, line->data.data(), SS);
    }
    return FR_OK;
}

FRESULT write_sectors(uint32_t sector, const uint8_t* in, uint32_t count) {
    // The cached copies go first. A dirty one left behind would be flushed later and put old
    // content over the data written here.
    cache_drop(sector, count);
    return disk_write(0, in, sector, count) == RES_OK ? FR_OK : FR_DISK_ERR;
}

// ---- volumes

struct Volume {
    // The caller's work area, registered by f_mount and not owned here; null means the volume is
    // not enabled. It outlives a failed mount, so the next access can try again.
    FATFS* fs = nullptr;
    bool mounted = false;
    uint8_t type = 0;
    // First sector of the partition. The sector fields below have it added in, so they are sector
    // numbers on the device.
    uint32_t base = 0;
    uint32_t fat_start = 0, fat_len = 0, n_fats = 1;
    uint32_t root_sect = 0, root_slots = 0; // the fixed root of FAT12/16
    uint32_t data_start = 0;
    uint32_t csize = 1;
    // Clusters are numbered from 2, so the valid numbers run from 2 to n_clst + 1.
    uint32_t n_clst = 0;
    uint32_t root_clust = 0;
    uint32_t bitmap_clust = 0;
    uint32_t free_count = Eoc; // unknown until counted
    // The cluster handed out last; the search for a new chain's first cluster starts after it.
    uint32_t last_alloc = 1;
    uint32_t serial = 0;
    uint32_t fsinfo = 0; // FAT32: the sector of the free-space hint, 0 once it says "unknown"

    uint32_t bpc() const {
        return csize * SS;
    }
    // Cluster 2 is the first of the data area: with data_start 1000 and csize 8, cluster 5 starts
    // at 1000 + 3 * 8 = 1024. `c` must be valid.
    uint32_t sect_of(uint32_t c) const {
        return data_start + (c - 2) * csize;
    }
    // Every cluster number from the device passes this test before it is turned into a sector.
    // With n_clst 100, clusters 2 to 101 pass; 0 and 1 are free or reserved values, never data.
    bool valid(uint32_t c) const {
        return c >= 2 && c - 2 < n_clst;
    }
    bool exfat() const {
        return type == FS_EXFAT;
    }
};

std::array<Volume, FF_VOLUMES> volumes;
// Each mount takes a new number, which file and directory objects copy when they are opened.
// validate compares the two, so an object from before a remount is recognised as stale.
WORD next_mount_id = 1;

// ---- the FAT and the allocation bitmap

FRESULT fat_byte(const Volume& v, uint32_t copy, uint32_t offset, uint8_t* byte, bool write) {
    // The FAT is read and written a byte at a time, so an entry that crosses a sector border needs
    // no case of its own: the FAT12 entry of cluster 341 is at bytes 511 and 512, in two sectors.
    CacheLine* line = nullptr;
    if(cache_get(v.fat_start + copy * v.fat_len + offset / SS, line) != FR_OK) return FR_DISK_ERR;
    if(write) {
        line->data[offset % SS] = *byte;
        mark_dirty(line);
    } else {
        *byte = line->data[offset % SS];
    }
    return FR_OK;
}

uint32_t entry_bytes(const Volume& v) {
    return v.type == FS_FAT16 ? 2 : 4;
}

// The next cluster of `c`: 0 when free, Eoc at the end of a chain.
FRESULT fat_get(const Volume& v, uint32_t c, uint32_t& out) {
    // `out` is set only on success. On failure it keeps what the caller put there.
    if(!v.valid(c)) return FR_INT_ERR;
    uint32_t value = 0;
    if(v.type == FS_FAT12) {
        uint8_t b[2];
        // FAT12 packs two entries into three bytes. Cluster 4 starts at byte 6 and uses the low 12
        // bits of the pair; cluster 5 starts at byte 7 and uses the high 12 bits.
        const uint32_t offset = c + c / 2;
        if(fat_byte(v, 0, offset, &b[0], false) || fat_byte(v, 0, offset + 1, &b[1], false)) return FR_DISK_ERR;
        value = (c & 1) ? uint32_t(ld16(b) >> 4) : uint32_t(ld16(b) & 0xFFF);
        if(value >= 0xFF8) value = Eoc;
    } else {
        uint8_t b[4] = {};
        const uint32_t n = entry_bytes(v);
        for(uint32_t i = 0; i < n; i++)
            if(fat_byte(v, 0, c * n + i, &b[i], false)) return FR_DISK_ERR;
        value = ld32(b);
        if(v.type == FS_FAT16 && value >= 0xFFF8) value = Eoc;
        // FAT32 entries have 28 bits; the top four are reserved and masked off before anything is
        // compared.
        if(v.type == FS_FAT32) value = (value & 0x0FFFFFFF) >= 0x0FFFFFF8 ? Eoc : value & 0x0FFFFFFF;
        if(v.type == FS_EXFAT && value >= 0xFFFFFFF8) value = Eoc;
    }
    // A link that leads outside the volume is an error here, so callers can follow what they get.
    // The value 1 is caught too, and so are the bad-cluster marks of FAT12 and FAT16, which lie
    // above any cluster such a volume can have.
    if(value != 0 && value != Eoc && !v.valid(value)) return FR_INT_ERR;
    out = value;
    return FR_OK;
}

FRESULT fat_put(const Volume& v, uint32_t c, uint32_t value) {
    if(!v.valid(c)) return FR_INT_ERR;
    // Each copy of the FAT gets the change, while fat_get reads the first one only.
    for(uint32_t copy = 0; copy < v.n_fats; copy++) {
        if(v.type == FS_FAT12) {
            const uint32_t offset = c + c / 2, val = value == Eoc ? 0xFFF : value;
            uint8_t b[2];
            if(fat_byte(v, copy, offset, &b[0], false) || fat_byte(v, copy, offset + 1, &b[1], false))
                return FR_DISK_ERR;
            uint16_t w = ld16(b);
            // The pair of bytes shares four bits with the neighbouring entry, and those are kept.
            // Storing 0xABC for an odd cluster gives 0xABC0 plus the old low four bits.
            w = (c & 1) ? uint16_t((w & 0x000F) | (val << 4)) : uint16_t((w & 0xF000) | val);
            st16(b, w);
            if(fat_byte(v, copy, offset, &b[0], true) || fat_byte(v, copy, offset + 1, &b[1], true)) return FR_DISK_ERR;
            continue;
        }
        uint32_t val = value;
        // The internal end mark becomes the highest value of the type. The code after this writes
        // only as many bytes of it as an entry has.
        if(value == Eoc) val = v.type == FS_FAT16 ? 0xFFFF : v.type == FS_FAT32 ? 0x0FFFFFFF : 0xFFFFFFFF;
        uint8_t b[4];
        st32(b, val);
        const uint32_t n = entry_bytes(v);
        if(v.type == FS_FAT32) { // the top four bits are reserved and kept
            uint8_t top = 0;
            if(fat_byte(v, copy, c * 4 + 3, &top, false)) return FR_DISK_ERR;
            b[3] = uint8_t((b[3] & 0x0F) | (top & 0xF0));
        }
        for(uint32_t i = 0; i < n; i++)
            if(fat_byte(v, copy, c * n + i, &b[i], true)) return FR_DISK_ERR;
    }
    return FR_OK;
}

FRESULT bitmap_bit(const Volume& v, uint32_t c, bool* used, const bool* set) {
    // Reads, sets or does both, depending on which pointer is given. Bit 0 stands for cluster 2:
    // cluster 4099 is bit 4097, which is bit 1 of the first byte in the bitmap's second sector.
    // The bitmap is taken as one run of clusters, which mount_exfat has checked to lie within the
    // volume.
    const uint32_t bit = c - 2;
    CacheLine* line = nullptr;
    if(cache_get(v.sect_of(v.bitmap_clust) + bit / 8 / SS, line) != FR_OK) return FR_DISK_ERR;
    uint8_t& byte = line->data[(bit / 8) % SS];
    const uint8_t mask = uint8_t(1u << (bit % 8));
    if(used) *used = byte & mask;
    if(set) {
        byte = *set ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
        mark_dirty(line);
    }
    return FR_OK;
}

FRESULT cluster_free(const Volume& v, uint32_t c, bool& free) {
    // On exFAT the bitmap alone decides. A contiguous file has no links in the FAT, so a zero
    // entry there does not mean that the cluster is free.
    if(v.exfat()) {
        bool used = false;
        const FRESULT res = bitmap_bit(v, c, &used, nullptr);
        free = !used;
        return res;
    }
    uint32_t next = 0;
    const FRESULT res = fat_get(v, c, next);
    free = next == 0;
    return res == FR_INT_ERR ? FR_OK : res; // a broken entry is simply not free
}

// Counts the free clusters a sector of the bitmap or the FAT at a time.
FRESULT count_free(Volume& v) {
    // The count is taken once per mount; alloc_cluster and free_chain keep it up to date
    // afterwards.
    if(v.free_count != Eoc) return FR_OK;
    uint32_t count = 0;
    if(v.exfat() || v.type == FS_FAT16 || v.type == FS_FAT32) {
        const uint32_t per_sector = v.exfat() ? SS * 8 : SS / entry_bytes(v);
        const uint32_t first = v.exfat() ? 0 : 2; // bitmap bits start at cluster 2, FAT entries at 0
        const uint32_t start = v.exfat() ? v.sect_of(v.bitmap_clust) : v.fat_start;
        // Each round ends at a sector border. On FAT16, with 256 entries a sector, the first round
        // covers entries 2 to 255 and the step of 254 leads to 256.
        for(uint32_t n = first; n < v.n_clst + first; n += per_sector - (n % per_sector)) {
            CacheLine* line = nullptr;
            if(cache_get(start + n / per_sector, line) != FR_OK) return FR_DISK_ERR;
            const uint8_t* data = line->data.data();
            const uint32_t end = std::min(v.n_clst + first, (n / per_sector + 1) * per_sector);
            for(uint32_t i = n; i < end; i++) {
                const uint32_t at = i % per_sector;
                if(v.exfat())
                    count += !((data[at / 8] >> (at % 8)) & 1);
                else if(v.type == FS_FAT16)
                    count += ld16(data + at * 2) == 0;
                else
                    count += (ld32(data + at * 4) & 0x0FFFFFFF) == 0;
            }
        }
    } else {
        // FAT12 entries can cross sectors, so they are counted one cluster at a time.
        for(uint32_t c = 2; c < v.n_clst + 2; c++) {
            bool free = false;
            if(cluster_free(v, c, free) != FR_OK) return FR_DISK_ERR;
            count += free;
        }
    }
    v.free_count = count;
    return FR_OK;
}

// The free-space hint of FAT32 would go wrong with the first change; it is
// set to "unknown" once per mount rather than kept up to date.
FRESULT forget_fsinfo(Volume& v) {
    if(!v.fsinfo) return FR_OK;
    CacheLine* line = nullptr;
    if(cache_get(v.fsinfo, line) != FR_OK) return FR_DISK_ERR;
    // Only a sector with both signatures is changed. Any other is left alone, and in both cases
    // the hint counts as dealt with until the next mount.
    if(ld32(line->data.data()) == 0x41615252 && ld32(line->data.data() + 484) == 0x61417272) {
        st32(line->data.data() + 488, 0xFFFFFFFF);
        st32(line->data.data() + 492, 0xFFFFFFFF);
        mark_dirty(line);
    }
    v.fsinfo = 0;
    return FR_OK;
}

// A cluster taken for the end of a chain after `prev` (0: a new chain);
// `out` is 0 when the volume is full.
FRESULT alloc_cluster(Volume& v, uint32_t prev, uint32_t& out) {
    out = 0;
    if(forget_fsinfo(v) != FR_OK) return FR_DISK_ERR;
    if(v.free_count == 0) return FR_OK;
    // The search starts right after the end of the chain, so a growing file stays in one piece
    // where the space allows. New chains start after the last cluster handed out.
    const uint32_t start = prev ? prev : v.last_alloc;
    for(uint32_t i = 0; i < v.n_clst; i++) {
        // Visits each cluster once and wraps at the end: with n_clst 100, a start of 5 tries 6
        // first, and a start of 101, the last cluster, goes on at 2.
        const uint32_t c = 2 + (start - 2 + 1 + i) % v.n_clst;
        bool free = false;
        if(cluster_free(v, c, free) != FR_OK) return FR_DISK_ERR;
        if(!free) continue;
        if(v.exfat()) {
            const bool set = true;
            if(bitmap_bit(v, c, nullptr, &set) != FR_OK) return FR_DISK_ERR;
        }
        // The new cluster is marked as an end before the previous one links to it, so the chain is
        // not led to an entry that still reads as free.
        FRESULT res = fat_put(v, c, Eoc);
        if(res == FR_OK && prev) res = fat_put(v, prev, c);
        if(res != FR_OK) return res;
        v.last_alloc = c;
        if(v.free_count != Eoc) v.free_count--;
        out = c;
        return FR_OK;
    }
    // A full round found nothing. With the count at 0, later calls return at once until free_chain
    // raises it again.
    v.free_count = 0;
    return FR_OK;
}

// A cluster chain: linked in the FAT, or (exFAT) contiguous for `size` bytes.
struct Chain {
    // The first cluster, 0 for an empty file.
    uint32_t sclust = 0;
    bool contiguous = false;
    // In bytes. For a contiguous chain this is the only record of its length; a linked chain ends
    // at its mark in the FAT, and for FAT directories the size may simply be 0.
    uint64_t size = 0;
};

uint32_t clusters_for(const Volume& v, uint64_t bytes) {
    // Rounds up: with clusters of 4096 bytes, 0 bytes need none, 1 byte needs one and 4097 bytes
    // need two.
    return uint32_t((bytes + v.bpc() - 1) / v.bpc());
}

FRESULT chain_next(const Volume& v, const Chain& ch, uint32_t c, uint32_t& out) {
    if(ch.contiguous) {
        // A contiguous chain has no links to follow, so its end is computed. With first cluster 10
        // and three clusters, 11 is followed by 12, and 12 by the end mark.
        out = c + 1 - ch.sclust < clusters_for(v, ch.size) ? c + 1 : Eoc;
        return out == Eoc || v.valid(out) ? FR_OK : FR_INT_ERR;
    }
    const FRESULT res = fat_get(v, c, out);
    // Zero means a free cluster. Within a chain that is damage, so callers see either a valid
    // cluster or Eoc.
    return res == FR_OK && out == 0 ? FR_INT_ERR : res;
}

FRESULT mark_range(const Volume& v, uint32_t first, uint32_t count, bool used) {
    // Works on the bitmap alone, so it is for contiguous exFAT chains, whose FAT entries carry no
    // meaning.
    for(uint32_t i = 0; i < count; i++) {
        if(!v.valid(first + i)) return FR_INT_ERR;
        if(bitmap_bit(v, first + i, nullptr, &used) != FR_OK) return FR_DISK_ERR;
    }
    return FR_OK;
}

// Frees the chain from `c` on.
FRESULT free_chain(Volume& v, const Chain& ch, uint32_t c) {
    if(forget_fsinfo(v) != FR_OK) return FR_DISK_ERR;
    if(ch.contiguous) {
        // `end` is one past the last cluster. It comes from the size, so a caller that shortens a
        // file has to free the rest before it stores the new size.
        const uint32_t end = ch.sclust + clusters_for(v, ch.size);
        if(c >= end) return FR_OK;
        if(v.free_count != Eoc) v.free_count += end - c;
        return mark_range(v, c, end - c, false);
    }
    // Each entry is zeroed as it is passed, so a chain that loops back meets a zero and ends with
    // FR_INT_ERR. The step count bounds the walk as well.
    for(uint32_t steps = 0; c != Eoc && steps <= v.n_clst; steps++) {
        uint32_t next = 0;
        FRESULT res = fat_get(v, c, next);
        if(res != FR_OK) return res;
        if(next == 0) return FR_INT_ERR;
        if((res = fat_put(v, c, 0)) != FR_OK) return res;
        if(v.exfat()) {
            const bool clear = false;
            if(bitmap_bit(v, c, nullptr, &clear) != FR_OK) return FR_DISK_ERR;
        }
        if(v.free_count != Eoc) v.free_count++;
        c = next;
    }
    return FR_OK;
}

// Links a contiguous chain in the FAT so that it can grow anywhere.
FRESULT link_chain(const Volume& v, Chain& ch) {
    if(!ch.contiguous) return FR_OK;
    // Clusters 10 to 12 become the links 10 to 11, 11 to 12 and an end mark at 12. The directory
    // entry still says contiguous after this, so the caller has to see that it is written again.
    const uint32_t n = clusters_for(v, ch.size);
    for(uint32_t i = 0; i < n; i++) {
        const FRESULT res = fat_put(v, ch.sclust + i, i + 1 < n ? ch.sclust + i + 1 : Eoc);
        if(res != FR_OK) return res;
    }
    ch.contiguous = false;
    return FR_OK;
}

FRESULT zero_cluster(const Volume& v, uint32_t c) {
    // Goes through the cache with `fresh`, so the old content is not read. A cluster may have more
    // sectors than the cache has lines; cache_get then writes older lines out to make room.
    for(uint32_t i = 0; i < v.csize; i++) {
        CacheLine* line = nullptr;
        if(cache_get(v.sect_of(c) + i, line, true) != FR_OK) return FR_DISK_ERR;
        line->data.fill(0);
        mark_dirty(line);
    }
    return FR_OK;
}

// ---- time

DWORD fat_time() {
    const time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    // The format counts years from 1980 in seven bits, so the year is held between 1980 and 2107.
    const int year = std::clamp(tm.tm_year - 80, 0, 127);
    // The date is in the high 16 bits and the time in the low 16, the way the halves are stored in
    // an entry. Seconds are kept in steps of two: 13:45:30 gives 13 << 11 | 45 << 5 | 15.
    return DWORD(year) << 25 | DWORD(tm.tm_mon + 1) << 21 | DWORD(tm.tm_mday) << 16 | DWORD(tm.tm_hour) << 11 |
           DWORD(tm.tm_min) << 5 | DWORD(tm.tm_sec / 2);
}

// ---- directories

struct DirRef {
    Chain ch;
    bool fixed = false; // the root region of FAT12/16
};

struct DirPos {
    // Counts slots of 32 bytes from the start of the directory, 16 to a sector. `clust` and `sect`
    // say where that slot is, with `clust` 0 in the fixed root.
    uint32_t index = 0;
    uint32_t clust = 0;
    uint32_t sect = 0;
};

// Where an entry lives: its directory and the first of its slots.
struct Loc {
    DirRef dir;
    DirPos first;
    uint32_t count = 0;
};

struct Entry {
    std::string name;
    // The short name on FAT volumes; exFAT has none and leaves it empty.
    std::string altname;
    uint8_t attr = 0;
    Chain ch;
    uint16_t date = 0, time = 0;
    Loc loc;
    bool has_loc = false;
};

FRESULT dir_start(const Volume& v, const DirRef& d, DirPos& p) {
    p = DirPos{};
    if(d.fixed) {
        p.sect = v.root_sect;
        return FR_OK;
    }
    // A directory entry with first cluster 0 fails here too, so a walk never starts outside the
    // data area.
    if(!v.valid(d.ch.sclust)) return FR_INT_ERR;
    p.clust = d.ch.sclust;
    p.sect = v.sect_of(p.clust);
    return FR_OK;
}

// Declared ahead because growing a directory on exFAT rewrites that directory's own entry, while
// update_entry itself relies on the walk below.
FRESULT update_entry(Volume& v, const Entry& e, bool touch);

// Adds a cleared cluster to a directory after `last`; `out` 0 when full.
FRESULT dir_stretch(Volume& v, DirRef& d, Entry* self, uint32_t last, uint32_t& out) {
    // The chain is linked first, as the new cluster need not follow the last one. The new cluster
    // is then cleared, because a first byte of 0 is what ends a directory; old data there would be
    // read as entries.
    FRESULT res = link_chain(v, d.ch);
    if(res == FR_OK) res = alloc_cluster(v, last, out);
    if(res != FR_OK || !out) return res;
    if((res = zero_cluster(v, out)) != FR_OK) return res;
    d.ch.size += v.bpc();
    // On exFAT the size of a directory is in its entry in the parent, so that entry is written
    // with the new size. The root has no such entry, and callers pass null for it.
    if(v.exfat() && self) {
        self->ch = d.ch;
        return update_entry(v, *self, false);
    }
    return FR_OK;
}

// To the next slot; `more` false past the directory's space. With `stretch`
// the directory grows instead, as long as the volume has room.
FRESULT dir_next(Volume& v, DirRef& d, DirPos& p, bool& more, bool stretch = false, Entry* self = nullptr) {
    more = true;
    // At the limit `p` stays where it is, on the last slot, and only `more` tells the caller that
    // the walk is over.
    if(p.index + 1 >= (d.fixed ? v.root_slots : MaxDirSlots)) {
        more = false;
        return FR_OK;
    }
    p.index++;
    if(p.index % 16) return FR_OK;
    // Within a cluster the next sector simply follows. With csize 8, index 112 is in sector 7 of
    // the same cluster, while index 128 is the start of a new one and takes the chain.
    if(d.fixed || (p.index / 16) % v.csize) {
        p.sect++;
        return FR_OK;
    }
    uint32_t next = 0;
    FRESULT res = chain_next(v, d.ch, p.clust, next);
    if(res != FR_OK) return res;
    if(next == Eoc) {
        if(stretch) res = dir_stretch(v, d, self, p.clust, next);
        if(res != FR_OK) return res;
        if(!stretch || !next) {
            // The index goes back, so `p` again describes the last slot as it did before the call.
            p.index--;
            more = false;
            return FR_OK;
        }
    }
    p.clust = next;
    p.sect = v.sect_of(next);
    return FR_OK;
}

FRESULT slot_read(const DirPos& p, uint8_t* out) {
    CacheLine* line = nullptr;
    if(cache_get(p.sect, line) != FR_OK) return FR_DISK_ERR;
    std::memcpy(out, line->data.data() + (p.index % 16) * 32, 32);
    return FR_OK;
}

// Changes the cached sector only; it reaches the device when the call ends with finish, or earlier
// if its line is needed.
FRESULT slot_write(const DirPos& p, const uint8_t* in) {
    CacheLine* line = nullptr;
    if(cache_get(p.sect, line) != FR_OK) return FR_DISK_ERR;
    std::memcpy(line->data.data() + (p.index % 16) * 32, in, 32);
    mark_dirty(line);
    return FR_OK;
}

std::string utf16_to_utf8(const std::u16string& units) {
    std::string out;
    for(size_t i = 0; i < units.size(); i++) {
        char32_t c = units[i];
        // Joins a surrogate pair into one character: D83D DE00 becomes 1F600. A half without its
        // partner has no UTF-8 form and turns into a question mark.
        if(c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        } else if(c >= 0xD800 && c < 0xE000) {
            c = '?';
        }
        ff_append_utf8(out, c);
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    // Text that is not valid UTF-8 gives an empty result rather than an error.
    for(char32_t c : ff_decode_utf8(text).value_or(std::u32string())) {
        if(c >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::string sfn_text(const uint8_t* sfn, uint8_t case_bits) {
    std::string out;
    auto part = [&](int from, int len, bool lower) {
        std::string s;
        for(int i = from; i < from + len; i++) {
            // A first byte of 0xE5 would mark a deleted slot, so names that begin with it are
            // stored with 0x05 instead.
            uint8_t c = (i == 0 && sfn[0] == 0x05) ? 0xE5 : sfn[i];
            if(lower && c >= 'A' && c <= 'Z') c = uint8_t(c + 0x20);
            if(c < 0x80)
                s.push_back(char(c));
            else
                ff_append_utf8(s, c); // no code page: high bytes read as Latin-1
        }
        while(!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    };
    // Bits 0x08 and 0x10 say that the body or the extension is shown in lower case. With both set,
    // the stored "README  TXT" reads as "readme.txt".
    out = part(0, 8, case_bits & 0x08);
    const std::string ext = part(8, 3, case_bits & 0x10);
    if(!ext.empty()) out += "." + ext;
    return out;
}

// Rotates right by one bit and adds each byte. Every long-name slot carries this sum of its short
// name, which is how dir_read notices long-name slots left over from another entry.
uint8_t sfn_sum(const uint8_t* sfn) {
    uint8_t sum = 0;
    for(int i = 0; i < 11; i++)
        sum = uint8_t(((sum & 1) << 7) + (sum >> 1) + sfn[i]);
    return sum;
}

uint16_t set_checksum(const std::vector<uint8_t>& set) {
    uint16_t sum = 0;
    for(size_t i = 0; i < set.size(); i++) {
        // Bytes 2 and 3 hold the checksum itself. Because the sum covers all other bytes of the
        // set, it has to be stored after every other change.
        if(i == 2 || i == 3) continue;
        sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
    }
    return sum;
}

uint16_t name_hash(const std::u16string& name) {
    uint16_t hash = 0;
    for(char16_t unit : name) {
        // The hash is taken over the folded name, so spellings that differ only in case get the
        // same value. Surrogates are taken as they are.
        const char16_t up = unit >= 0xD800 && unit < 0xE000 ? unit : char16_t(ff_fold_char(unit));
        for(uint8_t byte : {uint8_t(up), uint8_t(up >> 8)})
            hash = uint16_t(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
    }
    return hash;
}

// The next entry from `p` on; `found` false at the end. `p` stays on the
// slot after the entry.
FRESULT dir_read(Volume& v, DirRef& d, DirPos& p, bool& at_end, Entry& e, bool& found) {
    found = false;
    uint8_t b[32];
    if(!v.exfat()) {
        std::u16string lfn;
        // Long-name pieces lie before their short entry, the last piece first, so `ord` counts
        // down to 0. Any slot out of order resets it, and the entry is then known by its short
        // name.
        uint32_t ord = 0; // the next long-name slot expected; 0: none
        bool lfn_done = false;
        uint8_t sum = 0;
        DirPos lfn_first;
        while(!at_end) {
            FRESULT res = slot_read(p, b);
            if(res != FR_OK) return res;
            if(b[0] == 0) return FR_OK;
            const DirPos here = p;
            bool more = true;
            if((res = dir_next(v, d, p, more)) != FR_OK) return res;
            // `at_end` is set while the last slot is still in `b`: that slot is handled in this
            // round, and the next round or the next call stops. The caller keeps the flag together
            // with `p`.
            at_end = !more;
            const uint8_t attr = b[11];
            if(b[0] == 0xE5) {
                ord = 0;
                lfn_done = false;
                continue;
            }
            if((attr & 0x3F) == 0x0F) {
                const uint32_t n = b[0] & 0x3F;
                // 0x40 marks the piece that starts a run. Its number gives the length, at most 20
                // pieces of 13 units; the buffer is sized from it, and piece 2 fills units 13 to
                // 25.
                if(b[0] & 0x40) {
                    ord = (n >= 1 && n <= 20) ? n : 0;
                    sum = b[13];
                    lfn.assign(size_t(ord) * 13, u'\0');
                    lfn_first = here;
                }
                lfn_done = false;
                if(!ord || n != ord || b[13] != sum) {
                    ord = 0;
                    continue;
                }
                static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
                for(int i = 0; i < 13; i++)
                    lfn[(ord - 1) * 13 + i] = char16_t(ld16(b + kOffsets[i]));
                lfn_done = --ord == 0;
                continue;
            }
            // Volume labels and the names "." and ".." are not shown as entries. f_unlink depends
            // on this when it tests whether a directory is empty.
            if((attr & 0x08) || b[0] == '.') {
                ord = 0;
                lfn_done = false;
                continue;
            }
            // The long name counts only when all its pieces were seen and their sum fits this
            // short name.
            const bool long_name = lfn_done && sfn_sum(b) == sum;
            e = Entry{};
            e.altname = sfn_text(b, b[12]);
            if(long_name) {
                lfn.resize(std::min(lfn.find(u'\0'), lfn.size()));
                e.name = utf16_to_utf8(lfn);
            }
            if(e.name.empty()) e.name = e.altname;
            e.attr = attr;
            // The high half of the cluster number has a meaning on FAT32 only.
            e.ch.sclust = uint32_t(ld16(b + 26)) | (v.type == FS_FAT32 ? uint32_t(ld16(b + 20)) << 16 : 0);
            e.ch.size = ld32(b + 28);
            e.time = ld16(b + 22);
            e.date = ld16(b + 24);
            e.loc.dir = d;
            e.loc.first = long_name ? lfn_first : here;
            // Counts the long-name slots together with the short one: a run that starts at index 4
            // with its short entry at 6 gives 3.
            e.loc.count = here.index - e.loc.first.index + 1;
            e.has_loc = true;
            found = true;
            return FR_OK;
        }
        return FR_OK;
    }
    while(!at_end) {
        FRESULT res = slot_read(p, b);
        if(res != FR_OK) return res;
        if(b[0] == 0) return FR_OK;
        const DirPos first = p;
        bool more = true;
        if((res = dir_next(v, d, p, more)) != FR_OK) return res;
        at_end = !more;
        // The high bit of the type byte means "in use". Deleted sets, the label, the bitmap and
        // up-case entries, and secondary slots on their own are all passed here.
        if(b[0] != 0x85) continue;
        const uint32_t secondary = b[1];
        // A set needs at least the stream slot and one name slot, and at most 17 name slots, which
        // hold 255 units at 15 each.
        if(secondary < 2 || secondary > 18) continue;
        std::vector<uint8_t> set(b, b + 32);
        for(uint32_t i = 0; i < secondary && !at_end; i++) {
            if((res = slot_read(p, b)) != FR_OK) return res;
            if((res = dir_next(v, d, p, more)) != FR_OK) return res;
            at_end = !more;
            set.insert(set.end(), b, b + 32);
        }
        // A set cut short by the end of the directory, or one whose checksum does not fit, is
        // skipped and the search goes on after the slots already read.
        if(set.size() != (secondary + 1) * 32 || set_checksum(set) != ld16(set.data() + 2)) continue;
        const uint8_t* stream = set.data() + 32;
        const uint32_t name_len = stream[3];
        // The name has to fit the slots that are present: 16 units need two name slots, so
        // `secondary` must be at least 3.
        if(stream[0] != 0xC0 || name_len == 0 || (name_len + 14) / 15 > secondary - 1) continue;
        std::u16string name;
        bool names_ok = true;
        for(uint32_t i = 0; i < name_len; i++) {
            const uint8_t* slot = set.data() + 64 + (i / 15) * 32;
            if(slot[0] != 0xC1) names_ok = false;
            name.push_back(char16_t(ld16(slot + 2 + (i % 15) * 2)));
        }
        if(!names_ok) continue;
        e = Entry{};
        e.name = utf16_to_utf8(name);
        e.attr = uint8_t(ld16(set.data() + 4));
        e.time = ld16(set.data() + 12);
        e.date = ld16(set.data() + 14);
        // This bit says that the clusters lie in one run and the FAT holds no links for them.
        e.ch.contiguous = stream[1] & 0x02;
        e.ch.sclust = ld32(stream + 20);
        e.ch.size = ld64(stream + 24);
        e.loc.dir = d;
        e.loc.first = first;
        e.loc.count = secondary + 1;
        e.has_loc = true;
        found = true;
        return FR_OK;
    }
    return FR_OK;
}

// The entry named `name` (compared as the volume folds names).
FRESULT dir_find(Volume& v, DirRef d, std::string_view name, Entry& e, bool& found) {
    // Both names are compared in folded form, so an entry answers to its long and its short name.
    // When `found` is false, `e` may hold the last entry read and must not be used.
    const auto wanted = ff_fold_name(name);
    found = false;
    DirPos p;
    FRESULT res = dir_start(v, d, p);
    bool at_end = false;
    while(res == FR_OK) {
        bool got = false;
        if((res = dir_read(v, d, p, at_end, e, got)) != FR_OK || !got) return res;
        if(ff_fold_name(e.name) == wanted || (!e.altname.empty() && ff_fold_name(e.altname) == wanted)) {
            found = true;
            return FR_OK;
        }
    }
    return res;
}

// A run of `n` free slots, growing the directory when it must.
FRESULT dir_alloc(Volume& v, DirRef& d, Entry* self, uint32_t n, DirPos& at) {
    DirPos p;
    FRESULT res = dir_start(v, d, p);
    uint32_t run = 0;
    uint8_t b[32];
    while(res == FR_OK) {
        if((res = slot_read(p, b)) != FR_OK) return res;
        // exFAT marks a slot in use with the high bit of its type; on FAT a slot is free when its
        // first byte is 0 or 0xE5.
        const bool free = v.exfat() ? b[0] < 0x80 : (b[0] == 0 || b[0] == 0xE5);
        if(!free) {
            run = 0;
        } else {
            // Remembers where the run began; a slot in use starts the count again. A run may cross
            // sectors and clusters, as everything that uses it walks on with dir_next.
            if(run++ == 0) at = p;
            if(run == n) return FR_OK;
        }
        bool more = true;
        if((res = dir_next(v, d, p, more, true, self)) != FR_OK) return res;
        // The directory has reached its limit or the volume is full. The fixed root of FAT12 and
        // FAT16 cannot grow at all.
        if(!more) return FR_DENIED;
    }
    return res;
}

FRESULT write_slots(Volume& v, DirRef d, DirPos p, const std::vector<uint8_t>& slots) {
    // The directory is not extended here: the slots must exist already, from dir_alloc or from an
    // entry read before.
    for(size_t i = 0; i < slots.size() / 32; i++) {
        FRESULT res = slot_write(p, slots.data() + i * 32);
        if(res != FR_OK) return res;
        if(i + 1 < slots.size() / 32) {
            bool more = true;
            if((res = dir_next(v, d, p, more)) != FR_OK) return res;
            if(!more) return FR_INT_ERR;
        }
    }
    return FR_OK;
}

FRESULT read_slots(Volume& v, const Loc& loc, std::vector<uint8_t>& out) {
    out.assign(size_t(loc.count) * 32, 0);
    DirRef d = loc.dir;
    DirPos p = loc.first;
    for(uint32_t i = 0; i < loc.count; i++) {
        FRESULT res = slot_read(p, out.data() + i * 32);
        if(res != FR_OK) return res;
        bool more = true;
        // A directory that ends before the entry does is damaged, so the missing slots are an
        // error and not a shorter result.
        if(i + 1 < loc.count && ((res = dir_next(v, d, p, more)) != FR_OK || !more)) return res ? res : FR_INT_ERR;
    }
    return FR_OK;
}

// Size, first cluster, chain kind and (with `touch`) the time of change,
// written into the entry.
FRESULT update_entry(Volume& v, const Entry& e, bool touch) {
    std::vector<uint8_t> slots;
    // All slots are read even for a change to one of them, because the exFAT checksum covers the
    // whole set and the short entry on FAT follows its long-name slots.
    FRESULT res = read_slots(v, e.loc, slots);
    if(res != FR_OK) return res;
    const DWORD now = fat_time();
    if(v.exfat()) {
        uint8_t* file = slots.data();
        uint8_t* stream = file + 32;
        if(touch) {
            file[4] |= AM_ARC;
            st32(file + 12, now);
            st32(file + 16, now);
            file[21] = 0;
        }
        const uint64_t size = e.ch.size;
        // Bit 0 says that clusters can be allocated, bit 1 that they lie in one run. An empty file
        // gets first cluster 0 below.
        stream[1] = uint8_t(0x01 | (e.ch.contiguous ? 0x02 : 0));
        st64(stream + 8, size);
        st32(stream + 20, size ? e.ch.sclust : 0);
        st64(stream + 24, size);
        // Comes last, as it covers the bytes changed above.
        st16(file + 2, set_checksum(slots));
    } else {
        // The short entry is the last of the slots; the long-name slots before it stay unchanged.
        uint8_t* sfn = slots.data() + slots.size() - 32;
        if(touch) {
            sfn[11] |= AM_ARC;
            st16(sfn + 22, uint16_t(now));
            st16(sfn + 24, uint16_t(now >> 16));
            st16(sfn + 18, uint16_t(now >> 16));
        }
        st16(sfn + 26, uint16_t(e.ch.sclust));
        st16(sfn + 20, v.type == FS_FAT32 ? uint16_t(e.ch.sclust >> 16) : 0);
        // FAT stores 0 as the size of a directory; its length is that of its chain.
        st32(sfn + 28, (e.attr & AM_DIR) ? 0 : uint32_t(e.ch.size));
    }
    return write_slots(v, e.loc.dir, e.loc.first, slots);
}

// Only the slots are released: exFAT clears the in-use bit, so 0x85 becomes 0x05, and FAT writes
// 0xE5. The clusters stay allocated, which lets f_rename remove the old name and keep the data.
FRESULT delete_entry(Volume& v, const Loc& loc) {
    std::vector<uint8_t> slots;
    FRESULT res = read_slots(v, loc, slots);
    if(res != FR_OK) return res;
    for(size_t i = 0; i < slots.size(); i += 32) {
        if(v.exfat())
            slots[i] &= 0x7F;
        else
            slots[i] = 0xE5;
    }
    return write_slots(v, loc.dir, loc.first, slots);
}

bool sfn_char(char c) {
    // Lower-case letters are left out on purpose of the test in make_sfn: a name that has them
    // gets long-name slots, which keep its spelling.
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// The short name for `name` in a directory: the name itself when it is an
// upper-case 8.3 name, otherwise a numbered one no other entry has.
FRESULT make_sfn(Volume& v, DirRef d, std::string_view name, uint8_t* sfn, bool& needs_lfn) {
    std::memset(sfn, ' ', 11);
    const size_t dot = name.rfind('.');
    const std::string_view body = dot == std::string_view::npos ? name : name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // A name that fits 8.3 in upper case is stored as it is. It needs no search for a clash, since
    // callers create a name only after looking it up in vain, or after deleting the entry that had
    // it.
    needs_lfn = body.empty() || body.size() > 8 || ext.size() > 3 || !std::all_of(body.begin(), body.end(), sfn_char) ||
                !std::all_of(ext.begin(), ext.end(), sfn_char);
    if(!needs_lfn) {
        std::memcpy(sfn, body.data(), body.size());
        std::memcpy(sfn + 8, ext.data(), ext.size());
        return FR_OK;
    }
    auto basis = [](std::string_view part, bool skip_dots) {
        std::string out;
        for(char c : part) {
            if(c == ' ' || (skip_dots && c == '.')) continue;
            if(c >= 'a' && c <= 'z') c = char(c - 0x20);
            out.push_back(sfn_char(c) ? c : '_');
        }
        return out;
    };
    std::string b = basis(body, true), x = basis(ext, true);
    while(!b.empty() && b[0] == '.')
        b.erase(0, 1);
    if(b.empty()) b = "_";
    x = x.substr(0, 3);
    // the short names already there
    std::vector<std::array<uint8_t, 11>> taken;
    DirPos p;
    FRESULT res = dir_start(v, d, p);
    uint8_t slot[32];
    while(res == FR_OK) {
        if((res = slot_read(p, slot)) != FR_OK) return res;
        if(slot[0] == 0) break;
        // Collects every short name in use. Deleted slots and long-name slots are left out.
        if(slot[0] != 0xE5 && (slot[11] & 0x3F) != 0x0F) {
            std::array<uint8_t, 11> s{};
            std::memcpy(s.data(), slot, 11);
            taken.push_back(s);
        }
        bool more = true;
        if((res = dir_next(v, d, p, more)) != FR_OK) return res;
        if(!more) break;
    }
    if(res != FR_OK) return res;
    for(uint32_t n = 1; n < 1000000; n++) {
        const std::string tail = "~" + std::to_string(n);
        // The body is cut to make room for the number: "longfilename.text" becomes "LONGFI~1" with
        // "TEX", and from 10 on only five letters stay. The first number that gives an unused name
        // is taken.
        const std::string head = b.substr(0, 8 - tail.size()) + tail;
        std::array<uint8_t, 11> s{};
        s.fill(' ');
        std::memcpy(s.data(), head.data(), head.size());
        std::memcpy(s.data() + 8, x.data(), x.size());
        if(std::find(taken.begin(), taken.end(), s) == taken.end()) {
            std::memcpy(sfn, s.data(), 11);
            return FR_OK;
        }
    }
    return FR_DENIED;
}

// The slots of a new entry.
FRESULT build_entry(Volume& v, DirRef d, std::string_view name, uint8_t attr, const Chain& ch, DWORD time,
                    std::vector<uint8_t>& slots) {
    const std::u16string units = utf8_to_utf16(name);
    slots.clear();
    if(v.exfat()) {
        // Each name slot holds 15 units. The set is the file slot, the stream slot and the name
        // slots, so the names begin at byte 64.
        const uint32_t names = uint32_t((units.size() + 14) / 15);
        slots.assign((2 + names) * 32, 0);
        uint8_t* file = slots.data();
        file[0] = 0x85;
        file[1] = uint8_t(1 + names);
        st16(file + 4, attr);
        st32(file + 8, time);
        st32(file + 12, time);
        st32(file + 16, time);
        uint8_t* stream = file + 32;
        stream[0] = 0xC0;
        stream[1] = uint8_t(0x01 | (ch.contiguous ? 0x02 : 0));
        stream[3] = uint8_t(units.size());
        st16(stream + 4, name_hash(units));
        st64(stream + 8, ch.size);
        st32(stream + 20, ch.size ? ch.sclust : 0);
        st64(stream + 24, ch.size);
        for(size_t i = 0; i < units.size(); i++) {
            uint8_t* slot = slots.data() + 64 + (i / 15) * 32;
            slot[0] = 0xC1;
            st16(slot + 2 + (i % 15) * 2, units[i]);
        }
        for(uint32_t i = 0; i < names; i++)
            slots[64 + i * 32] = 0xC1;
        // The checksum is computed once all other bytes of the set are in place.
        st16(file + 2, set_checksum(slots));
        return FR_OK;
    }
    uint8_t sfn[11];
    bool needs_lfn = false;
    FRESULT res = make_sfn(v, d, name, sfn, needs_lfn);
    if(res != FR_OK) return res;
    // Each long-name slot holds 13 units; a plain upper-case 8.3 name needs none.
    const uint32_t lfns = needs_lfn ? uint32_t((units.size() + 12) / 13) : 0;
    slots.assign((lfns + 1) * 32, 0);
    const uint8_t sum = sfn_sum(sfn);
    static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for(uint32_t k = 0; k < lfns; k++) {
        const uint32_t ord = lfns - k; // stored from the last piece to the first
        uint8_t* slot = slots.data() + k * 32;
        slot[0] = uint8_t(ord | (k == 0 ? 0x40 : 0));
        slot[11] = 0x0F;
        slot[13] = sum;
        for(int i = 0; i < 13; i++) {
            const size_t at = size_t(ord - 1) * 13 + size_t(i);
            // A name that does not fill its last slot is ended with one 0 and padded with 0xFFFF.
            // With 14 units, piece 2 holds the last unit, the 0 and eleven fillers; with 13 there
            // is one full slot and no 0.
            const uint16_t unit = at < units.size() ? units[at] : at == units.size() ? 0 : 0xFFFF;
            st16(slot + kOffsets[i], unit);
        }
    }
    uint8_t* e = slots.data() + lfns * 32;
    std::memcpy(e, sfn, 11);
    e[11] = attr;
    st16(e + 14, uint16_t(time));
    st16(e + 16, uint16_t(time >> 16));
    st16(e + 18, uint16_t(time >> 16));
    st16(e + 20, v.type == FS_FAT32 ? uint16_t(ch.sclust >> 16) : 0);
    st16(e + 22, uint16_t(time));
    st16(e + 24, uint16_t(time >> 16));
    st16(e + 26, uint16_t(ch.sclust));
    st32(e + 28, (attr & AM_DIR) ? 0 : uint32_t(ch.size));
    return FR_OK;
}

FRESULT create_entry(Volume& v, DirRef& d, Entry* parent_self, std::string_view name, uint8_t attr, const Chain& ch,
                     Entry& out, DWORD time) {
    std::vector<uint8_t> slots;
    FRESULT res = build_entry(v, d, name, attr, ch, time, slots);
    DirPos at;
    // The slots are built first, so their number is known when room is sought. dir_alloc may
    // extend the directory and changes `d` and the parent's entry with it; the clusters of `ch`
    // remain the caller's to free on failure.
    if(res == FR_OK) res = dir_alloc(v, d, parent_self, uint32_t(slots.size() / 32), at);
    if(res == FR_OK) res = write_slots(v, d, at, slots);
    if(res != FR_OK) return res;
    // The caller gets what it needs to open or update the entry. The short name and the times are
    // not filled in.
    out = Entry{};
    out.name = std::string(name);
    out.attr = attr;
    out.ch = ch;
    out.loc = Loc{d, at, uint32_t(slots.size() / 32)};
    out.has_loc = true;
    return FR_OK;
}

// ---- names and paths

using ParsedPath = FfPath;

FRESULT parse_drive(std::string_view& text, int& vol) {
    return ff_parse_drive(text, vol);
}

FRESULT parse_path(const TCHAR* path, ParsedPath& out) {
    return ff_parse_path(path, out);
}

DirRef root_of(const Volume& v) {
    DirRef d;
    // FAT12 and FAT16 keep the root in a region of its own before the data area. On FAT32 and
    // exFAT it is a chain like any other and is followed through the FAT.
    if(v.type == FS_FAT12 || v.type == FS_FAT16) {
        d.fixed = true;
    } else {
        d.ch.sclust = v.root_clust;
    }
    return d;
}

// An exFAT directory knows its size; on FAT it ends where its chain ends.
DirRef dir_of(const Entry& e) {
    DirRef d;
    d.ch = e.ch;
    return d;
}

// ---- open objects

struct Open {
    int vol = 0;
    // The mount number of the volume when the object was opened.
    WORD id = 0;
    Entry entry;                     // files: the entry; directories: the entry unless the root
    std::vector<uint32_t> ancestors; // first clusters of the directories above
    uint8_t flag = 0;
    // Set when the size or the chain differs from the directory entry on the device; sync_file
    // writes the entry and clears it.
    bool dirty = false;
    uint32_t clust = 0; // the cluster numbered `cidx` of the chain, 0 when not known
    uint64_t cidx = 0;
    // directories
    DirRef dir;
    DirPos pos;
    bool at_end = false;
    bool is_dir = false;
    bool is_root = false;
};

// The caller's FIL or DIR holds only the key. Erasing an element here therefore makes the handle
// stale, and its next use gets FR_INVALID_OBJECT instead of old state.
std::map<DWORD, Open> opens;
DWORD next_open = 1;

uint64_t loc_key(const Loc& loc) {
    // Identifies an entry by the place of its first slot on the device: sector 100 and index 35
    // give 100 << 4 | 3. Two objects with the same key on one volume are the same file or
    // directory.
    return uint64_t(loc.first.sect) << 4 | (loc.first.index & 15);
}

void drop_opens(int vol) {
    for(auto it = opens.begin(); it != opens.end();)
        it = it->second.vol == vol ? opens.erase(it) : std::next(it);
}

// Drops the volume's state but keeps the work area registered, so the next access mounts again.
// Open objects go without having their entries written.
void invalidate(int vol) {
    Volume& v = volumes[size_t(vol)];
    drop_opens(vol);
    v.mounted = false;
    if(v.fs) v.fs->fs_type = 0;
}

struct Found {
    // What resolve learned about a path. The parent is set even when the last name does not exist,
    // so that callers can create it there.
    int vol = 0;
    bool root = false;
    bool exists = false;
    DirRef parent;
    bool parent_has_entry = false;
    Entry parent_entry; // the parent directory's own entry, when it is not the root
    std::string name;
    Entry entry;
    std::vector<uint32_t> ancestors; // first clusters of the directories on the way
};

// ---- mounting

bool is_fat_vbr(const uint8_t* b) {
    // Needs the signature and one of three x86 jump opcodes at the start. The fields after them
    // are checked by mount_fat.
    return ld16(b + 510) == 0xAA55 && (b[0] == 0xEB || b[0] == 0xE9 || b[0] == 0xE8);
}

FRESULT read_direct(uint32_t sector, uint8_t* out) {
    return read_sectors(sector, out, 1);
}

// The start and size of the volume's partition.
FRESULT find_partition(int vol, uint32_t disk_sectors, uint32_t& start, uint32_t& size, uint8_t* sector0) {
    const PARTITION part = VolToPart[vol];
    // The table has one physical drive and four primary partitions; partition 0 stands for the
    // whole device.
    if(part.pd != 0 || part.pt > 4) return FR_INVALID_DRIVE;
    if(read_direct(0, sector0) != FR_OK) return FR_DISK_ERR;
    if(part.pt == 0) {
        start = 0;
        size = disk_sectors;
        return FR_OK;
    }
    if(ld16(sector0 + 510) != 0xAA55) return FR_NO_FILESYSTEM;
    // The table begins at byte 446 with 16 bytes an entry, so partition 2 is at 462. Byte 4 is the
    // type, 8 the first sector, 12 the number of sectors.
    const uint8_t* entry = sector0 + 446 + 16 * (part.pt - 1);
    start = ld32(entry + 8);
    size = ld32(entry + 12);
    if(entry[4] == 0 || start == 0 || size == 0 || start >= disk_sectors) return FR_NO_FILESYSTEM;
    // A partition that claims more than the device has is cut to what is there, so the file system
    // is checked against real sectors.
    size = std::min<uint64_t>(size, disk_sectors - start);
    return FR_OK;
}

FRESULT mount_fat(Volume& v, const uint8_t* b, uint32_t size) {
    const uint32_t spc = b[13], reserved = ld16(b + 14), fats = b[16], root_entries = ld16(b + 17);
    // The total and the FAT length each have an old 16-bit field and a newer 32-bit one; the
    // second is used when the first is 0.
    const uint32_t total = ld16(b + 19) ? ld16(b + 19) : ld32(b + 32);
    const uint32_t fat_len = ld16(b + 22) ? ld16(b + 22) : ld32(b + 36);
    if(ld16(b + 11) != SS || spc == 0 || (spc & (spc - 1)) || reserved == 0 || fats < 1 || fats > 2 || fat_len == 0 ||
       total == 0 || total > size || root_entries % 16)
        return FR_NO_FILESYSTEM;
    const uint64_t root_secs = root_entries / 16;
    // Summed in 64 bits, so large values from a damaged boot sector cannot wrap round and pass the
    // test below.
    const uint64_t system = reserved + uint64_t(fat_len) * fats + root_secs;
    if(system >= total) return FR_NO_FILESYSTEM;
    const uint32_t clusters = uint32_t((total - system) / spc);
    if(clusters == 0) return FR_NO_FILESYSTEM;
    // The type text in the boot sector is not consulted; the cluster count decides.
    v.type = clusters < MinFat16 ? FS_FAT12 : clusters < MinFat32 ? FS_FAT16 : FS_FAT32;
    const uint64_t fat_bytes = v.type == FS_FAT12   ? (uint64_t(clusters) + 2) * 3 / 2 + 1
                               : v.type == FS_FAT16 ? (uint64_t(clusters) + 2) * 2
                                                    : (uint64_t(clusters) + 2) * 4;
    // The FAT must have an entry for every cluster. With this, a valid cluster number cannot lead
    // fat_byte past the end of the table.
    if(fat_bytes > uint64_t(fat_len) * SS) return FR_NO_FILESYSTEM;
    // Only FAT32 has no fixed root region, so a root entry count that contradicts the type means
    // the volume is not one this code can read.
    if((v.type == FS_FAT32) != (root_entries == 0)) return FR_NO_FILESYSTEM;
    v.csize = spc;
    v.n_fats = fats;
    v.fat_start = v.base + reserved;
    v.fat_len = fat_len;
    v.root_sect = v.fat_start + fat_len * fats;
    v.root_slots = root_entries;
    v.data_start = uint32_t(v.root_sect + root_secs);
    v.n_clst = clusters;
    v.serial = ld32(b + (v.type == FS_FAT32 ? 67 : 39));
    if(v.type == FS_FAT32) {
        v.root_clust = ld32(b + 44);
        if(!v.valid(v.root_clust)) return FR_NO_FILESYSTEM;
        const uint32_t info = ld16(b + 48);
        // The hint's sector is used only when it lies in the reserved area behind the boot sector;
        // otherwise it stays 0 and is never written.
        if(info > 0 && info < reserved) v.fsinfo = v.base + info;
    }
    return FR_OK;
}

FRESULT mount_exfat(Volume& v, const uint8_t* b, uint32_t size) {
    const uint64_t length = ld64(b + 72);
    const uint32_t fat_off = ld32(b + 80), fat_len = ld32(b + 84), heap = ld32(b + 88), clusters = ld32(b + 92);
    const uint32_t shift = b[109], fats = b[110];
    // Everything used later is bounded here: 512-byte sectors (2 to the 9th), a FAT behind the two
    // boot regions of 24 sectors and before the cluster heap, a heap within the partition, and FAT
    // entries for all clusters.
    if(ld16(b + 510) != 0xAA55 || b[108] != 9 || shift > 16 || fats < 1 || fats > 2 || b[105] != 1 || length == 0 ||
       length > size || fat_off < 24 || uint64_t(fat_off) + uint64_t(fat_len) * fats > heap || clusters == 0 ||
       uint64_t(heap) + (uint64_t(clusters) << shift) > length || uint64_t(fat_len) * SS / 4 < uint64_t(clusters) + 2)
        return FR_NO_FILESYSTEM;
    v.type = FS_EXFAT;
    v.csize = 1u << shift;
    v.n_fats = 1; // the second FAT of a TexFAT volume is not kept
    v.fat_start = v.base + fat_off;
    v.fat_len = fat_len;
    v.data_start = v.base + heap;
    v.n_clst = clusters;
    v.root_clust = ld32(b + 96);
    v.serial = ld32(b + 100);
    if(!v.valid(v.root_clust)) return FR_NO_FILESYSTEM;
    // the allocation bitmap, named in the root directory
    DirRef root = root_of(v);
    DirPos p;
    // Walking the root needs the FAT and heap positions, so the volume's fields are filled in
    // before the bitmap is sought.
    FRESULT res = dir_start(v, root, p);
    uint8_t slot[32];
    while(res == FR_OK) {
        if((res = slot_read(p, slot)) != FR_OK) break;
        if(slot[0] == 0) break;
        if(slot[0] == 0x81) {
            const uint32_t first = ld32(slot + 20);
            const uint64_t bytes = ld64(slot + 24);
            // The bitmap needs a bit for each cluster and must lie as one run within the heap,
            // since bitmap_bit computes its sectors without following a chain.
            if(!v.valid(first) || bytes * 8 < clusters || first - 2 + clusters_for(v, bytes) > clusters)
                return FR_NO_FILESYSTEM;
            v.bitmap_clust = first;
            return FR_OK;
        }
        bool more = true;
        if((res = dir_next(v, root, p, more)) != FR_OK || !more) break;
    }
    // A root directory that is damaged or names no bitmap means there is no usable file system;
    // device errors are passed on as they are.
    return res == FR_INT_ERR || res == FR_OK ? FR_NO_FILESYSTEM : res;
}

FRESULT mount_now(int vol) {
    Volume& v = volumes[size_t(vol)];
    FATFS* fs = v.fs;
    // All old state goes except the registered work area. fs_type stays 0 until the end, so a
    // mount that fails halfway leaves the volume unmounted.
    v = Volume{};
    v.fs = fs;
    if(!fs) return FR_NOT_ENABLED;
    fs->fs_type = 0;
    if(disk_initialize(0) & STA_NOINIT) return FR_NOT_READY;
    // a mount reads the device afresh: it may have been changed under us
    if(cache_flush() != FR_OK) return FR_DISK_ERR;
    // The cache serves every volume of the device, so the flush before this keeps changes made on
    // the others.
    cache_clear();
    DWORD disk_sectors = 0;
    if(disk_ioctl(0, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) return FR_DISK_ERR;
    uint8_t sector[SS];
    uint32_t size = 0;
    FRESULT res = find_partition(vol, disk_sectors, v.base, size, sector);
    if(res != FR_OK) return res;
    if(read_direct(v.base, sector) != FR_OK) return FR_DISK_ERR;
    if(std::memcmp(sector + 3, "EXFAT   ", 8) == 0)
        res = mount_exfat(v, sector, size);
    else if(is_fat_vbr(sector))
        res = mount_fat(v, sector, size);
    else
        res = FR_NO_FILESYSTEM;
    if(res != FR_OK) {
        v = Volume{};
        v.fs = fs;
        return res;
    }
    v.mounted = true;
    v.last_alloc = 1;
    fs->fs_type = v.type;
    fs->pdrv = 0;
    fs->vol = BYTE(vol);
    // A new number with each mount makes the objects of earlier mounts stale.
    fs->id = next_mount_id++;
    fs->csize = WORD(v.csize);
    fs->ssize = SS;
    fs->n_fatent = v.n_clst + 2;
    fs->free_clst = Eoc;
    return FR_OK;
}

// Mounts on first access, as FatFs does; a device that lost its state
// makes every object of the volume stale.
FRESULT ensure_mounted(int vol) {
    Volume& v = volumes[size_t(vol)];
    if(!v.fs) return FR_NOT_ENABLED;
    if(disk_status(0) & STA_NOINIT) {
        // All volumes lie on the one device, so losing it ends the mounts of each of them. The
        // cached sectors are dropped unwritten, as the device may hold something else now.
        for(int other = 0; other < FF_VOLUMES; other++)
            invalidate(other);
        cache_clear();
        if(disk_initialize(0) & STA_NOINIT) return FR_NOT_READY;
    }
    if(v.mounted && v.fs->fs_type) return FR_OK;
    return mount_now(vol);
}

FRESULT resolve(const ParsedPath& parsed, Found& out) {
    FRESULT res = ensure_mounted(parsed.vol);
    if(res != FR_OK) return res;
    Volume& v = volumes[size_t(parsed.vol)];
    out.vol = parsed.vol;
    out.parent = root_of(v);
    // The list starts with the root's cluster, which is 0 on FAT12 and FAT16. f_rename uses it to
    // find out whether one directory lies inside another.
    out.ancestors.push_back(v.root_clust);
    if(parsed.segments.empty()) {
        out.root = true;
        out.exists = true;
        return FR_OK;
    }
    // All segments but the last must be existing directories. For "1:/a/b.txt" the loop looks up
    // "a", and "b.txt" is left for the end.
    for(size_t i = 0; i + 1 < parsed.segments.size(); i++) {
        Entry e;
        bool found = false;
        if((res = dir_find(v, out.parent, parsed.segments[i], e, found)) != FR_OK) return res;
        if(!found || !(e.attr & AM_DIR)) return FR_NO_PATH;
        if(!v.valid(e.ch.sclust)) return FR_INT_ERR;
        out.parent = dir_of(e);
        out.parent_entry = e;
        out.parent_has_entry = true;
        out.ancestors.push_back(e.ch.sclust);
    }
    out.name = parsed.segments.back();
    // A last name that is missing is not an error here: the result is FR_OK with `exists` false,
    // and the caller decides.
    return dir_find(v, out.parent, out.name, out.entry, out.exists);
}

FRESULT resolve(const TCHAR* path, Found& out) {
    ParsedPath parsed;
    const FRESULT res = parse_path(path, parsed);
    return res == FR_OK ? resolve(parsed, out) : res;
}

Open* validate(const FFOBJID& obj, DWORD slot) {
    // The handle must belong to the current mount and its key must still be in the table. The
    // pointer returned is good until that element is erased, and null becomes FR_INVALID_OBJECT.
    if(!obj.fs || !obj.fs->fs_type || obj.fs->id != obj.id) return nullptr;
    const auto it = opens.find(slot);
    if(it == opens.end() || it->second.id != obj.id) return nullptr;
    if(disk_status(0) & STA_NOINIT) {
        for(int vol = 0; vol < FF_VOLUMES; vol++)
            invalidate(vol);
        cache_clear();
        return nullptr;
    }
    return &it->second;
}

// Every call ends with the cache written back.
FRESULT finish(FRESULT res) {
    // An error from the operation itself is reported before one from the flush. When the flush
    // fails the rest of the cache is dropped, so the next call reads the device instead of
    // building on changes that were not stored.
    const FRESULT flushed = cache_flush();
    if(flushed != FR_OK) cache_clear();
    return res != FR_OK ? res : flushed;
}

void fill_info(FILINFO* fno, const Entry& e) {
    fno->fsize = (e.attr & AM_DIR) ? 0 : e.ch.size;
    fno->fattrib = e.attr & 0x3F;
    fno->fdate = e.date;
    fno->ftime = e.time;
    snprintf(fno->altname, sizeof(fno->altname), "%s", e.altname.c_str());
    snprintf(fno->fname, sizeof(fno->fname), "%s", e.name.c_str());
}

// ---- file data

// The cluster numbered `idx` in the object's chain; 0 when the chain is shorter.
FRESULT file_cluster(Volume& v, Open& o, uint64_t idx, uint32_t& out) {
    out = 0;
    const Chain& ch = o.entry.ch;
    if(!ch.sclust) return FR_OK;
    if(!v.valid(ch.sclust)) return FR_INT_ERR;
    if(ch.contiguous) {
        // A contiguous file needs no walk; the cluster is computed from the first one and checked.
        if(idx < clusters_for(v, ch.size)) out = uint32_t(ch.sclust + idx);
        return out == 0 || v.valid(out) ? FR_OK : FR_INT_ERR;
    }
    uint32_t c = ch.sclust;
    uint64_t i = 0;
    // Links lead forward only, so the walk goes on from the remembered cluster when that is not
    // past the target, and from the start otherwise. Reading in order thus takes one step a
    // cluster.
    if(o.clust && o.cidx <= idx) {
        c = o.clust;
        i = o.cidx;
    }
    while(i < idx) {
        uint32_t next = 0;
        const FRESULT res = chain_next(v, ch, c, next);
        if(res != FR_OK) return res;
        if(next == Eoc) break;
        c = next;
        if(++i > v.n_clst) return FR_INT_ERR;
    }
    // Also remembered when the chain ended early. write_data then finds the last cluster, the one
    // to extend, without another walk.
    o.clust = c;
    o.cidx = i;
    if(i == idx) out = c;
    return FR_OK;
}

// Writes at the object's position; a full volume ends the write early.
FRESULT write_data(Volume& v, Open& o, FIL* fp, const uint8_t* in, uint64_t count, uint64_t& done) {
    // With `in` null zeros are written, which is how f_lseek extends a file. `done` is right in
    // every case, including an error halfway.
    done = 0;
    // FAT keeps file sizes in 32 bits, so a write stops at 4 GiB less one byte there.
    const uint64_t limit = v.exfat() ? UINT64_MAX : FatMaxFile;
    if(fp->fptr >= limit) return FR_OK;
    count = std::min(count, limit - fp->fptr);
    std::vector<uint8_t> zeros;
    uint8_t sector[SS];
    while(done < count) {
        const uint64_t idx = fp->fptr / v.bpc();
        uint32_t c = 0;
        FRESULT res = file_cluster(v, o, idx, c);
        if(res != FR_OK) return res;
        // The position is past the last cluster, so the chain grows by one. A file with data needs
        // the cluster before this one to attach to; for the first cluster prev stays 0 and a new
        // chain begins.
        if(!c) {
            uint32_t prev = 0;
            if(idx > 0 && ((res = file_cluster(v, o, idx - 1, prev)) != FR_OK || !prev)) return res ? res : FR_INT_ERR;
            // The new cluster may not follow the last one, so a contiguous chain gets its links in
            // the FAT before it grows.
            if((res = link_chain(v, o.entry.ch)) != FR_OK) return res;
            if((res = alloc_cluster(v, prev, c)) != FR_OK) return res;
            if(!c) return FR_OK; // full
            if(idx == 0) o.entry.ch.sclust = c;
            o.clust = c;
            o.cidx = idx;
            o.dirty = true;
        }
        const uint32_t in_clust = uint32_t(fp->fptr % v.bpc());
        const uint32_t sect = v.sect_of(c) + in_clust / SS;
        const uint32_t offset = in_clust % SS;
        uint64_t moved = 0;
        if(offset == 0 && count - done >= SS) {
            // Whole sectors go to the device in one write, up to the end of the cluster. With
            // csize 8, at sector 2 of the cluster and 10000 bytes to go, that is the smaller of 19
            // and 6 sectors.
            const uint32_t n = uint32_t(std::min<uint64_t>((count - done) / SS, v.csize - in_clust / SS));
            const uint8_t* src = in;
            if(!in) {
                zeros.assign(size_t(n) * SS, 0);
                src = zeros.data();
            }
            if((res = write_sectors(sect, src + (in ? done : 0), n)) != FR_OK) return res;
            moved = uint64_t(n) * SS;
        } else {
            moved = std::min<uint64_t>(count - done, SS - offset);
            // A sector that begins at or past the end of the file has no content to keep, so it
            // starts as zeros. Any other partial sector is read first, so the bytes around the new
            // ones survive.
            const bool whole_new = offset == 0 && fp->fptr >= fp->obj.objsize;
            if(whole_new)
                std::memset(sector, 0, SS);
            else if((res = read_sectors(sect, sector, 1)) != FR_OK)
                return res;
            if(in)
                std::memcpy(sector + offset, in + done, size_t(moved));
            else
                std::memset(sector + offset, 0, size_t(moved));
            if((res = write_sectors(sect, sector, 1)) != FR_OK) return res;
        }
        done += moved;
        fp->fptr += moved;
        // The size in the caller's object and the one in the entry grow together; the entry
        // reaches the device with the next f_sync or f_close.
        if(fp->fptr > fp->obj.objsize) {
            fp->obj.objsize = fp->fptr;
            o.entry.ch.size = fp->fptr;
            o.dirty = true;
        }
    }
    return FR_OK;
}

FRESULT sync_file(Volume& v, Open& o) {
    if(!o.dirty) return FR_OK;
    const FRESULT res = update_entry(v, o.entry, true);
    // After a failure the object stays dirty, so a later sync tries again.
    if(res == FR_OK) o.dirty = false;
    return res;
}

// ---- formatting

uint32_t random_u32() {
    static std::mt19937 generator{std::random_device{}()};
    return generator();
}

// The up-case table of exFAT, compressed: runs of letters that stay as they
// are become 0xFFFF and the length of the run.
std::vector<uint8_t> upcase_table() {
    std::vector<uint16_t> units;
    uint32_t c = 0;
    while(c < 0x10000) {
        uint32_t run = 0;
        while(c + run < 0x10000 && ff_fold_char(c + run) == c + run)
            run++;
        // The mark and its length take two units, so runs of one or two letters are written out. A
        // length has to fit one unit, which is why runs are cut at 0xFFFF.
        if(run > 2) {
            units.push_back(0xFFFF);
            units.push_back(uint16_t(std::min<uint32_t>(run, 0xFFFF)));
            c += std::min<uint32_t>(run, 0xFFFF);
            continue;
        }
        units.push_back(uint16_t(ff_fold_char(c)));
        c++;
    }
    std::vector<uint8_t> bytes;
    for(uint16_t unit : units) {
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    return bytes;
}

uint32_t exfat_sum32(uint32_t sum, const uint8_t* bytes, size_t n, bool boot_sector) {
    for(size_t i = 0; i < n; i++) {
        // The volume flags and the percentage in use can change while a volume is in use, so the
        // format leaves these three bytes of the boot sector out of its checksum.
        if(boot_sector && (i == 106 || i == 107 || i == 112)) continue;
        sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + bytes[i];
    }
    return sum;
}

FRESULT write_zeros(uint32_t sector, uint32_t count) {
    static const std::vector<uint8_t> zeros(64 * SS, 0);
    while(count) {
        // At most 32 KiB goes out in one write, so clearing a long range needs no buffer of its
        // size.
        const uint32_t n = std::min<uint32_t>(count, 64);
        if(write_sectors(sector, zeros.data(), n) != FR_OK) return FR_DISK_ERR;
        sector += n;
        count -= n;
    }
    return FR_OK;
}

struct Layout {
    uint8_t type = 0;
    uint32_t csize = 0;
    uint32_t clusters = 0;
    uint32_t reserved = 0, fat_len = 0, root_secs = 0;
};

// FAT12/16/32 geometry for `csize`; false when no FAT fits the volume.
bool fat_layout(uint32_t sectors, uint32_t csize, bool fat32, Layout& out) {
    out = Layout{};
    out.csize = csize;
    // FAT32 reserves 32 sectors for the boot sector, the free-space hint and their copies. The
    // others get one reserved sector and a root of 32 sectors, which is 512 slots.
    out.reserved = fat32 ? 32 : 1;
    out.root_secs = fat32 ? 0 : 32;
    uint32_t fat_len = 1;
    // The FAT's length depends on the number of clusters and the other way round, so both are
    // refined in turns. For 20480 sectors and csize 4, a FAT of 1 sector gives 5111 clusters,
    // which need 20; with 20 there are 5106, which need 20 again, and it stops.
    for(int round = 0; round < 8; round++) {
        if(uint64_t(out.reserved) + fat_len + out.root_secs >= sectors) return false;
        const uint32_t clusters = (sectors - out.reserved - fat_len - out.root_secs) / csize;
        const uint8_t type = fat32 ? FS_FAT32 : clusters < MinFat16 ? FS_FAT12 : FS_FAT16;
        const uint64_t bytes = type == FS_FAT12   ? (uint64_t(clusters) + 2) * 3 / 2 + 1
                               : type == FS_FAT16 ? (uint64_t(clusters) + 2) * 2
                                                  : (uint64_t(clusters) + 2) * 4;
        const uint32_t need = uint32_t((bytes + SS - 1) / SS);
        out.type = type;
        out.clusters = clusters;
        if(need == fat_len) break;
        fat_len = need;
    }
    out.fat_len = fat_len;
    return out.clusters > 0;
}

FRESULT mkfs_fat(uint32_t base, uint32_t sectors, const Layout& l, uint32_t serial) {
    uint8_t b[SS] = {};
    b[0] = 0xEB;
    b[1] = 0x3C;
    b[2] = 0x90;
    std::memcpy(b + 3, "MSDOS5.0", 8);
    st16(b + 11, SS);
    b[13] = uint8_t(l.csize);
    st16(b + 14, uint16_t(l.reserved));
    b[16] = 1;
    st16(b + 17, l.type == FS_FAT32 ? 0 : uint16_t(l.root_secs * 16));
    // The 16-bit field is used when the count fits it, otherwise it stays 0 and the 32-bit one
    // counts, the way mount_fat reads them.
    if(sectors < 0x10000)
        st16(b + 19, uint16_t(sectors));
    else
        st32(b + 32, sectors);
    b[21] = 0xF8;
    st16(b + 24, 63);
    st16(b + 26, 255);
    st32(b + 28, base);
    const bool fat32 = l.type == FS_FAT32;
    if(!fat32) st16(b + 22, uint16_t(l.fat_len));
    // The extended fields have the same layout in all types but start later on FAT32, behind the
    // fields that only it has.
    uint8_t* ext = b + (fat32 ? 64 : 36);
    if(fat32) {
        st32(b + 36, l.fat_len);
        st32(b + 44, 2); // root directory
        st16(b + 48, 1); // FSInfo
        st16(b + 50, 6); // backup boot sector
    }
    ext[0] = 0x80;
    ext[2] = 0x29;
    st32(ext + 3, serial);
    std::memcpy(ext + 7, "NO NAME    ", 11);
    std::memcpy(ext + 18, l.type == FS_FAT12 ? "FAT12   " : l.type == FS_FAT16 ? "FAT16   " : "FAT32   ", 8);
    st16(b + 510, 0xAA55);
    // The system area is cleared before the boot sector is written, so no entries of an earlier
    // file system are left in the FAT or the fixed root.
    FRESULT res = write_zeros(base, l.reserved + l.fat_len + l.root_secs);
    if(res == FR_OK) res = write_sectors(base, b, 1);
    if(res == FR_OK && fat32) {
        res = write_sectors(base + 6, b, 1);
        uint8_t info[SS] = {};
        st32(info, 0x41615252);
        st32(info + 484, 0x61417272);
        st32(info + 488, 0xFFFFFFFF); // free count: not kept
        st32(info + 492, 0xFFFFFFFF);
        st16(info + 510, 0xAA55);
        if(res == FR_OK) res = write_sectors(base + 1, info, 1);
        if(res == FR_OK) res = write_sectors(base + 7, info, 1);
    }
    // the first FAT sector: media entries and, for FAT32, the root's chain
    uint8_t fat[SS] = {};
    // The first two entries belong to no cluster and hold the media byte and an end mark. On FAT32
    // the third one ends the chain of cluster 2, the root directory.
    if(l.type == FS_FAT12) {
        fat[0] = 0xF8;
        fat[1] = 0xFF;
        fat[2] = 0xFF;
    } else if(l.type == FS_FAT16) {
        st16(fat, 0xFFF8);
        st16(fat + 2, 0xFFFF);
    } else {
        st32(fat, 0x0FFFFFF8);
        st32(fat + 4, 0x0FFFFFFF);
        st32(fat + 8, 0x0FFFFFFF);
    }
    if(res == FR_OK) res = write_sectors(base + l.reserved, fat, 1);
    // With one FAT and no fixed root, the data area starts right behind the FAT, so this clears
    // cluster 2, the empty root.
    if(res == FR_OK && fat32) res = write_zeros(base + l.reserved + l.fat_len, l.csize);
    return res;
}

FRESULT mkfs_exfat(uint32_t base, uint32_t sectors, uint32_t csize, uint32_t serial) {
    const std::vector<uint8_t> upcase = upcase_table();
    // The two boot regions take sectors 0 to 23; the FAT starts behind them at 32.
    const uint32_t fat_off = 32;
    uint32_t clusters = 0, fat_len = 1, heap = 0;
    for(int round = 0; round < 8; round++) {
        // The heap starts at a multiple of the cluster size: a FAT of 1 sector and csize 64 give
        // 33 rounded up to 64. As in fat_layout, the length of the FAT and the number of clusters
        // are settled in turns.
        heap = (fat_off + fat_len + csize - 1) / csize * csize;
        if(heap >= sectors) return FR_MKFS_ABORTED;
        clusters = (sectors - heap) / csize;
        const uint32_t need = uint32_t((uint64_t(clusters + 2) * 4 + SS - 1) / SS);
        if(need == fat_len) break;
        fat_len = need;
    }
    const uint32_t bpc = csize * SS;
    const uint32_t bitmap_bytes = (clusters + 7) / 8;
    const uint32_t bitmap_clusters = (bitmap_bytes + bpc - 1) / bpc;
    const uint32_t upcase_clusters = uint32_t((upcase.size() + bpc - 1) / bpc);
    // The bitmap, the up-case table and one cluster for the root fill the heap from cluster 2 on.
    // With 100000 clusters of 4096 bytes the bitmap has 12500 bytes and takes four clusters, so
    // the table starts at cluster 6.
    const uint32_t used = bitmap_clusters + upcase_clusters + 1;
    // At least one cluster has to be left over for files.
    if(clusters < used + 1) return FR_MKFS_ABORTED;
    const uint32_t upcase_first = 2 + bitmap_clusters, root = upcase_first + upcase_clusters;

    // boot region, twice
    std::vector<uint8_t> region(12 * SS, 0);
    uint8_t* b = region.data();
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    std::memcpy(b + 3, "EXFAT   ", 8);
    st64(b + 64, base);
    st64(b + 72, sectors);
    st32(b + 80, fat_off);
    st32(b + 84, fat_len);
    st32(b + 88, heap);
    st32(b + 92, clusters);
    st32(b + 96, root);
    st32(b + 100, serial);
    st16(b + 104, 0x0100);
    b[108] = 9;
    // Stores the cluster size as a power of two, so csize must be one: 64 gives 6.
    b[109] = uint8_t(__builtin_ctz(csize));
    b[110] = 1;
    b[111] = 0x80;
    b[112] = 0xFF;
    st16(b + 510, 0xAA55);
    for(int s = 1; s <= 8; s++)
        st32(region.data() + s * SS + 508, 0xAA550000);
    // One checksum covers the first 11 sectors of the region and fills the twelfth. The sum of the
    // boot sector is the starting value for the rest.
    const uint32_t sum = exfat_sum32(exfat_sum32(0, b, SS, true), region.data() + SS, 10 * SS, false);
    for(uint32_t i = 0; i < SS; i += 4)
        st32(region.data() + 11 * SS + i, sum);
    FRESULT res = write_zeros(base + 24, heap - 24);
    for(uint32_t copy = 0; copy < 2 && res == FR_OK; copy++)
        res = write_sectors(base + copy * 12, region.data(), 12);
    // FAT: the media entries and one chain for each system cluster run
    std::vector<uint8_t> fat(size_t(used + 2) * 4 + SS, 0);
    st32(fat.data(), 0xFFFFFFF8);
    st32(fat.data() + 4, 0xFFFFFFFF);
    auto chain = [&](uint32_t first, uint32_t count) {
        for(uint32_t i = 0; i < count; i++)
            st32(fat.data() + (first + i) * 4, i + 1 < count ? first + i + 1 : 0xFFFFFFFF);
    };
    chain(2, bitmap_clusters);
    chain(upcase_first, upcase_clusters);
    chain(root, 1);
    if(res == FR_OK) res = write_sectors(base + fat_off, fat.data(), uint32_t((used + 2) * 4 + SS - 1) / SS);
    // the bitmap, the table and the root directory
    std::vector<uint8_t> heap_bytes(size_t(used) * bpc, 0);
    // Cluster 2 is bit 0, so the first `used` bits mark exactly the clusters filled here.
    for(uint32_t i = 0; i < used; i++)
        heap_bytes[i / 8] |= uint8_t(1u << (i % 8));
    std::memcpy(heap_bytes.data() + size_t(bitmap_clusters) * bpc, upcase.data(), upcase.size());
    // The buffer begins at cluster 2, hence the offset of root - 2 clusters. The root gets two
    // entries: 0x81 names the bitmap, which mounting looks for, and 0x82 the up-case table.
    uint8_t* dir = heap_bytes.data() + size_t(root - 2) * bpc;
    dir[0] = 0x81;
    st32(dir + 20, 2);
    st64(dir + 24, bitmap_bytes);
    dir[32] = 0x82;
    st32(dir + 32 + 4, exfat_sum32(0, upcase.data(), upcase.size(), false));
    st32(dir + 32 + 20, upcase_first);
    st64(dir + 32 + 24, upcase.size());
    if(res == FR_OK) res = write_sectors(base + heap, heap_bytes.data(), used * csize);
    return res;
}

// The partition of a volume for formatting: from the partition table, or the
// whole device for a volume that names none.
FRESULT mkfs_target(int vol, uint32_t& base, uint32_t& sectors) {
    DWORD disk_sectors = 0;
    if(disk_ioctl(0, GET_SECTOR_COUNT, &disk_sectors) != RES_OK) return FR_DISK_ERR;
    uint8_t sector0[SS];
    const FRESULT res = find_partition(vol, disk_sectors, base, sectors, sector0);
    // A missing partition is no reason to look for a file system here, so it is reported as a
    // failed format.
    return res == FR_NO_FILESYSTEM ? FR_MKFS_ABORTED : res;
}

FRESULT set_partition_type(int vol, uint8_t type) {
    const PARTITION part = VolToPart[vol];
    if(part.pt == 0) return FR_OK;
    uint8_t sector0[SS];
    if(read_direct(0, sector0) != FR_OK) return FR_DISK_ERR;
    // Changes the type byte alone: for partition 1 that is byte 446 + 4 = 450. The rest of the
    // sector is written back as read.
    sector0[446 + 16 * (part.pt - 1) + 4] = type;
    return write_sectors(0, sector0, 1);
}

// ---- labels

// The label entry of the root directory, if there is one.
FRESULT find_label(Volume& v, DirPos& at, bool& found, uint8_t* slot) {
    found = false;
    DirRef root = root_of(v);
    DirPos p;
    FRESULT res = dir_start(v, root, p);
    while(res == FR_OK) {
        // A first byte of 0 ends the directory; `found` is still false then and the result is
        // FR_OK.
        if((res = slot_read(p, slot)) != FR_OK || slot[0] == 0) return res;
        const bool label =
            v.exfat() ? slot[0] == 0x83 : slot[0] != 0xE5 && (slot[11] & 0x3F) != 0x0F && (slot[11] & 0x18) == 0x08;
        if(label) {
            at = p;
            found = true;
            return FR_OK;
        }
        bool more = true;
        if((res = dir_next(v, root, p, more)) != FR_OK || !more) return res;
    }
    return res;
}

} // namespace

extern "C" {

FRESULT f_mount(FATFS* fs, const TCHAR* path, BYTE opt) {
    std::lock_guard lock(fs_mutex);
    std::string_view text(path ? path : "");
    int vol = 0;
    FRESULT res = parse_drive(text, vol);
    if(res != FR_OK) return res;
    // Changes still in the cache are written before the volume is let go, whether it is mounted
    // anew or taken away.
    res = cache_flush();
    invalidate(vol);
    Volume& v = volumes[size_t(vol)];
    v.fs = fs;
    if(!fs) return FR_OK;
    fs->fs_type = 0;
    fs->id = next_mount_id++;
    // Any option but 1 only registers the work area; ensure_mounted mounts the volume with the
    // first access.
    if(opt != 1) return FR_OK;
    // After a failed flush the cache is dropped, or the mount would try the same sectors again and
    // fail on them.
    if(res != FR_OK) cache_clear();
    return finish(ensure_mounted(vol));
}

FRESULT f_open(FIL* fp, const TCHAR* path, BYTE mode) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    // The object is invalid until the open succeeds, so using it after a failure gives
    // FR_INVALID_OBJECT.
    fp->obj.fs = nullptr;
    Found f;
    FRESULT res = resolve(path, f);
    if(res != FR_OK) return finish(res);
    if(f.root) return FR_INVALID_NAME;
    Volume& v = volumes[size_t(f.vol)];
    mode &= FA_READ | FA_WRITE | FA_CREATE_ALWAYS | FA_CREATE_NEW | FA_OPEN_ALWAYS | FA_OPEN_APPEND;
    const bool creates = mode & (FA_CREATE_ALWAYS | FA_OPEN_ALWAYS | FA_CREATE_NEW);
    Entry e = f.entry;
    if(!f.exists) {
        if(!creates) return finish(FR_NO_FILE);
        Entry* parent = f.parent_has_entry ? &f.parent_entry : nullptr;
        // The new entry goes to the device at once with no clusters. The first write allocates
        // them.
        if((res = create_entry(v, f.parent, parent, f.name, AM_ARC, Chain{}, e, fat_time())) != FR_OK)
            return finish(res);
    } else {
        if(e.attr & AM_DIR) return finish(creates ? FR_DENIED : FR_NO_FILE);
        if(mode & FA_CREATE_NEW) return finish(FR_EXIST);
        if((e.attr & AM_RDO) && (mode & (FA_WRITE | FA_CREATE_ALWAYS))) return finish(FR_DENIED);
        if(mode & FA_CREATE_ALWAYS) {
            // other objects of the file would point at freed clusters
            for(auto it = opens.begin(); it != opens.end();)
                it = it->second.vol == f.vol && !it->second.is_dir && loc_key(it->second.entry.loc) == loc_key(e.loc)
                         ? opens.erase(it)
                         : std::next(it);
            // The old clusters are given back and the entry is written as empty now, not when the
            // file is closed.
            if(e.ch.sclust && (res = free_chain(v, e.ch, e.ch.sclust)) != FR_OK) return finish(res);
            e.ch = Chain{};
            if((res = update_entry(v, e, true)) != FR_OK) return finish(res);
        }
    }
    const DWORD id = next_open++;
    Open o;
    o.vol = f.vol;
    o.id = v.fs->id;
    o.entry = e;
    o.ancestors = f.ancestors;
    o.flag = mode & (FA_READ | FA_WRITE);
    opens[id] = o;
    fp->obj.fs = v.fs;
    fp->obj.id = v.fs->id;
    fp->obj.attr = e.attr;
    fp->obj.objsize = e.ch.size;
    fp->flag = o.flag;
    fp->err = 0;
    fp->slot = id;
    // In FatFs the append mode includes the bit of FA_OPEN_ALWAYS, so the whole pattern is
    // compared and not just one bit.
    fp->fptr = (mode & FA_OPEN_APPEND) == FA_OPEN_APPEND ? fp->obj.objsize : 0;
    return finish(FR_OK);
}

FRESULT f_close(FIL* fp) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    Open* o = validate(fp->obj, fp->slot);
    if(!o) return FR_INVALID_OBJECT;
    const FRESULT res = sync_file(volumes[size_t(o->vol)], *o);
    // The object is released even when its entry could not be written, so a second f_close gives
    // FR_INVALID_OBJECT.
    opens.erase(fp->slot);
    fp->obj.fs = nullptr;
    return finish(res);
}

FRESULT f_read(FIL* fp, void* buff, UINT btr, UINT* br) {
    if(br) *br = 0;
    if(!fp || !br || (!buff && btr)) return fp ? FR_INVALID_PARAMETER : FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    Open* o = validate(fp->obj, fp->slot);
    if(!o) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_READ)) return FR_DENIED;
    Volume& v = volumes[size_t(o->vol)];
    // Reading at or past the end is not an error: nothing is left, and the result is FR_OK with a
    // count of 0.
    const uint64_t left = fp->obj.objsize > fp->fptr ? fp->obj.objsize - fp->fptr : 0;
    uint64_t want = std::min<uint64_t>(btr, left);
    auto* out = static_cast<uint8_t*>(buff);
    uint8_t sector[SS];
    while(want > 0) {
        uint32_t c = 0;
        FRESULT res = file_cluster(v, *o, fp->fptr / v.bpc(), c);
        if(res == FR_OK && !c) res = FR_INT_ERR; // the chain is shorter than the size
        if(res != FR_OK) return finish(res);
        const uint32_t in_clust = uint32_t(fp->fptr % v.bpc());
        const uint32_t sect = v.sect_of(c) + in_clust / SS, offset = in_clust % SS;
        uint64_t moved = 0;
        if(offset == 0 && want >= SS) {
            // Whole sectors go straight to the caller's buffer, at most to the end of the cluster;
            // the start and the end of an uneven read go through `sector`. `br` is raised step by
            // step, so after an error it tells how much arrived.
            const uint32_t n = uint32_t(std::min<uint64_t>(want / SS, v.csize - in_clust / SS));
            if((res = read_sectors(sect, out + *br, n)) != FR_OK) return finish(res);
            moved = uint64_t(n) * SS;
        } else {
            if((res = read_sectors(sect, sector, 1)) != FR_OK) return finish(res);
            moved = std::min<uint64_t>(want, SS - offset);
            std::memcpy(out + *br, sector + offset, size_t(moved));
        }
        *br += UINT(moved);
        fp->fptr += moved;
        want -= moved;
    }
    return finish(FR_OK);
}

FRESULT f_write(FIL* fp, const void* buff, UINT btw, UINT* bw) {
    if(bw) *bw = 0;
    if(!fp || !bw || (!buff && btw)) return fp ? FR_INVALID_PARAMETER : FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    Open* o = validate(fp->obj, fp->slot);
    if(!o) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    uint64_t done = 0;
    // A full volume gives FR_OK with a count below `btw`, so callers have to look at the count
    // too.
    const FRESULT res = write_data(volumes[size_t(o->vol)], *o, fp, static_cast<const uint8_t*>(buff), btw, done);
    *bw = UINT(done);
    return finish(res);
}

FRESULT f_lseek(FIL* fp, FSIZE_t ofs) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    Open* o = validate(fp->obj, fp->slot);
    if(!o) return FR_INVALID_OBJECT;
    FRESULT res = FR_OK;
    if(ofs > fp->obj.objsize) {
        // read-only objects stop at the end; writable ones grow (with zeros) as far as the volume allows
        if(!(fp->flag & FA_WRITE)) {
            ofs = fp->obj.objsize;
        } else {
            // The gap is filled from the old end of the file, so it reads as zeros. If the volume
            // runs full the position stops where the zeros did, and the result can still be FR_OK.
            fp->fptr = fp->obj.objsize;
            uint64_t done = 0;
            res = write_data(volumes[size_t(o->vol)], *o, fp, nullptr, ofs - fp->obj.objsize, done);
            ofs = fp->fptr;
        }
    }
    fp->fptr = ofs;
    return finish(res);
}

FRESULT f_truncate(FIL* fp) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    Open* o = validate(fp->obj, fp->slot);
    if(!o) return FR_INVALID_OBJECT;
    if(!(fp->flag & FA_WRITE)) return FR_DENIED;
    // The position is the new end of the file; at or past the present end there is nothing to cut.
    if(fp->fptr >= fp->obj.objsize) return FR_OK;
    Volume& v = volumes[size_t(o->vol)];
    Chain& ch = o->entry.ch;
    FRESULT res = FR_OK;
    if(fp->fptr == 0) {
        res = free_chain(v, ch, ch.sclust);
        ch = Chain{};
    } else {
        // The cluster that holds the last kept byte stays. With 4096 bytes a cluster and a
        // position of 5000, two are kept and the chain is cut after number 1.
        const uint32_t keep = clusters_for(v, fp->fptr);
        uint32_t last = 0;
        if((res = file_cluster(v, *o, keep - 1, last)) == FR_OK && !last) res = FR_INT_ERR;
        if(res == FR_OK && ch.contiguous) {
            // free_chain computes the end of a contiguous chain from its size, so the new size is
            // stored only after this.
            res = free_chain(v, ch, last + 1);
        } else if(res == FR_OK) {
            uint32_t next = 0;
            if((res = fat_get(v, last, next)) == FR_OK && next != Eoc && next != 0) {
                // The end mark is set before the rest is freed, so the kept part does not lead
                // into free clusters.
                if((res = fat_put(v, last, Eoc)) == FR_OK) res = free_chain(v, ch, next);
            }
        }
        ch.size = fp->fptr;
    }
    // The remembered cluster may be one of those just freed, so the next access walks from the
    // start.
    o->clust = 0;
    fp->obj.objsize = fp->fptr;
    ch.size = fp->fptr;
    o->dirty = true;
    return finish(res);
}

FRESULT f_sync(FIL* fp) {
    if(!fp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    Open* o = validate(fp->obj, fp->slot);
    if(!o) return FR_INVALID_OBJECT;
    // The entry and the cached sectors go to the device first; only then is the device asked to
    // store what it holds itself.
    FRESULT res = finish(sync_file(volumes[size_t(o->vol)], *o));
    if(res == FR_OK && disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

FRESULT f_opendir(DIR* dp, const TCHAR* path) {
    if(!dp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    dp->obj.fs = nullptr;
    Found f;
    FRESULT res = resolve(path, f);
    if(res != FR_OK) return finish(res);
    if(!f.exists || (!f.root && !(f.entry.attr & AM_DIR))) return finish(FR_NO_PATH);
    Volume& v = volumes[size_t(f.vol)];
    Open o;
    o.vol = f.vol;
    o.id = v.fs->id;
    o.is_dir = true;
    o.is_root = f.root;
    o.dir = f.root ? root_of(v) : dir_of(f.entry);
    if(!f.root) o.entry = f.entry;
    // f_rename reads this list to refuse moving a directory while one below it is open.
    o.ancestors = f.ancestors;
    if((res = dir_start(v, o.dir, o.pos)) != FR_OK) return finish(res);
    const DWORD id = next_open++;
    opens[id] = o;
    dp->obj.fs = v.fs;
    dp->obj.id = v.fs->id;
    dp->obj.attr = AM_DIR;
    dp->obj.objsize = 0;
    dp->slot = id;
    dp->index = 0;
    return finish(FR_OK);
}

FRESULT f_closedir(DIR* dp) {
    if(!dp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    if(!validate(dp->obj, dp->slot)) return FR_INVALID_OBJECT;
    opens.erase(dp->slot);
    dp->obj.fs = nullptr;
    // Nothing was changed, so there is no cache to write back.
    return FR_OK;
}

FRESULT f_readdir(DIR* dp, FILINFO* fno) {
    if(!dp) return FR_INVALID_OBJECT;
    std::lock_guard lock(fs_mutex);
    Open* o = validate(dp->obj, dp->slot);
    if(!o) return FR_INVALID_OBJECT;
    Volume& v = volumes[size_t(o->vol)];
    // A null `fno` rewinds the directory to its first entry.
    if(!fno) {
        o->at_end = false;
        dp->index = 0;
        return finish(dir_start(v, o->dir, o->pos));
    }
    Entry e;
    bool found = false;
    const FRESULT res = dir_read(v, o->dir, o->pos, o->at_end, e, found);
    if(res != FR_OK) return finish(res);
    if(!found) {
        o->at_end = true;
        // The end of the directory is reported as FR_OK with an empty name. `at_end` is set, so
        // further calls go on giving the end until the directory is rewound.
        fno->fname[0] = 0;
        fno->altname[0] = 0;
        return finish(FR_OK);
    }
    dp->index++;
    fill_info(fno, e);
    return finish(FR_OK);
}

FRESULT f_stat(const TCHAR* path, FILINFO* fno) {
    std::lock_guard lock(fs_mutex);
    Found f;
    const FRESULT res = resolve(path, f);
    if(res != FR_OK) return finish(res);
    // The root has no entry of its own, so there is nothing to fill in. With `fno` null the call
    // only tests whether the path exists.
    if(f.root) return finish(FR_INVALID_NAME);
    if(!f.exists) return finish(FR_NO_FILE);
    if(fno) fill_info(fno, f.entry);
    return finish(FR_OK);
}

FRESULT f_unlink(const TCHAR* path) {
    std::lock_guard lock(fs_mutex);
    Found f;
    FRESULT res = resolve(path, f);
    if(res != FR_OK) return finish(res);
    if(f.root) return finish(FR_INVALID_NAME);
    if(!f.exists) return finish(FR_NO_FILE);
    Volume& v = volumes[size_t(f.vol)];
    Entry& e = f.entry;
    if(e.attr & AM_RDO) return finish(FR_DENIED);
    if(e.attr & AM_DIR) {
        if(!v.valid(e.ch.sclust)) return finish(FR_INT_ERR);
        DirRef d = dir_of(e);
        DirPos p;
        // A directory may go only when it is empty. dir_read leaves out "." and "..", so any entry
        // it finds is a real one.
        Entry inner;
        bool found = false, at_end = false;
        if((res = dir_start(v, d, p)) == FR_OK) res = dir_read(v, d, p, at_end, inner, found);
        if(res != FR_OK) return finish(res);
        if(found) return finish(FR_DENIED);
    }
    // objects on the entry go stale with it
    for(auto it = opens.begin(); it != opens.end();) {
        const Open& o = it->second;
        const bool on_it = o.vol == f.vol && !o.is_root && loc_key(o.entry.loc) == loc_key(e.loc);
        it = on_it ? opens.erase(it) : std::next(it);
    }
    // The name goes before the clusters are freed, so the entry does not point at space that
    // another file may take.
    if((res = delete_entry(v, e.loc)) == FR_OK && e.ch.sclust) res = free_chain(v, e.ch, e.ch.sclust);
    return finish(res);
}

FRESULT f_rename(const TCHAR* path_old, const TCHAR* path_new) {
    std::lock_guard lock(fs_mutex);
    Found from, to;
    FRESULT res = resolve(path_old, from);
    if(res != FR_OK) return finish(res);
    if(from.root) return finish(FR_INVALID_NAME);
    if(!from.exists) return finish(FR_NO_FILE);
    if((res = resolve(path_new, to)) != FR_OK) return finish(res);
    if(to.root) return finish(FR_INVALID_NAME);
    if(to.vol != from.vol) return finish(FR_INVALID_DRIVE);
    // Both paths can lead to one entry, as in a change of case from "a.txt" to "A.txt". That is
    // allowed, while any other existing target is refused.
    const bool same = to.exists && loc_key(to.entry.loc) == loc_key(from.entry.loc);
    if(to.exists && !same) return finish(FR_EXIST);
    Volume& v = volumes[size_t(from.vol)];
    const Entry& e = from.entry;
    const bool is_dir = e.attr & AM_DIR;
    // a directory cannot move into its own subtree
    if(is_dir && std::find(to.ancestors.begin(), to.ancestors.end(), e.ch.sclust) != to.ancestors.end())
        return finish(FR_INVALID_NAME);
    // an open object would lose its name under it
    for(const auto& [id, o] : opens) {
        (void)id;
        if(o.vol != from.vol) continue;
        const bool on_it = !o.is_root && loc_key(o.entry.loc) == loc_key(e.loc);
        // A directory cannot move while something below it is open, since that object's list of
        // ancestors would no longer be true.
        const bool inside =
            is_dir && std::find(o.ancestors.begin(), o.ancestors.end(), e.ch.sclust) != o.ancestors.end();
        if(on_it || inside) return finish(FR_LOCKED);
    }
    std::vector<uint8_t> old_slots;
    if((res = read_slots(v, e.loc, old_slots)) != FR_OK) return finish(res);
    // For a new spelling of the same name the old entry goes first, which frees its slots and its
    // short name for the new one. The slots were saved, so they can be put back if creating fails.
    if(same && (res = delete_entry(v, e.loc)) != FR_OK) return finish(res);
    Entry* parent = to.parent_has_entry ? &to.parent_entry : nullptr;
    Entry moved;
    // The entry keeps its date and time; a rename does not count as a change of content.
    const DWORD stamp = DWORD(e.date) << 16 | e.time;
    res = create_entry(v, to.parent, parent, to.name, e.attr, e.ch, moved, stamp);
    if(res != FR_OK) {
        if(same) write_slots(v, e.loc.dir, e.loc.first, old_slots); // put the old name back
        return finish(res);
    }
    // When the name is a different one, the new entry is in place before the old is removed, so
    // the clusters are not without a name in between.
    if(!same && (res = delete_entry(v, e.loc)) != FR_OK) return finish(res);
    if(is_dir && !v.exfat() && e.ch.sclust) {
        // the moved directory's ".." names its new parent
        uint8_t dotdot[32];
        DirPos p;
        DirRef d = dir_of(e);
        bool more = true;
        if((res = dir_start(v, d, p)) == FR_OK && (res = dir_next(v, d, p, more)) == FR_OK &&
           (res = slot_read(p, dotdot)) == FR_OK && dotdot[0] == '.' && dotdot[1] == '.') {
            const uint32_t parent_clust = to.parent.fixed ? 0 : to.parent.ch.sclust;
            // A parent that is the root is written as 0 in "..", on FAT32 too, where the root has
            // a cluster number.
            const uint32_t value = parent_clust == v.root_clust && v.type == FS_FAT32 ? 0 : parent_clust;
            st16(dotdot + 26, uint16_t(value));
            st16(dotdot + 20, v.type == FS_FAT32 ? uint16_t(value >> 16) : 0);
            res = slot_write(p, dotdot);
        }
    }
    return finish(res);
}

FRESULT f_mkdir(const TCHAR* path) {
    std::lock_guard lock(fs_mutex);
    Found f;
    FRESULT res = resolve(path, f);
    if(res != FR_OK) return finish(res);
    if(f.root || f.exists) return finish(FR_EXIST);
    Volume& v = volumes[size_t(f.vol)];
    uint32_t c = 0;
    if((res = alloc_cluster(v, 0, c)) != FR_OK) return finish(res);
    if(!c) return finish(FR_DENIED);
    const DWORD now = fat_time();
    // The cluster is cleared before an entry names it, so the new directory ends right after what
    // is written below.
    if((res = zero_cluster(v, c)) != FR_OK) return finish(res);
    if(!v.exfat()) {
        // "." and ".."
        uint8_t dots[64] = {};
        std::memset(dots, ' ', 11);
        std::memset(dots + 32, ' ', 11);
        dots[0] = '.';
        dots[32] = dots[33] = '.';
        // "." names the directory itself and ".." its parent, with 0 standing for the root.
        const uint32_t parent = f.parent.fixed || f.parent.ch.sclust == v.root_clust ? 0 : f.parent.ch.sclust;
        for(int i = 0; i < 2; i++) {
            uint8_t* d = dots + i * 32;
            const uint32_t target = i == 0 ? c : parent;
            d[11] = AM_DIR;
            st16(d + 14, uint16_t(now));
            st16(d + 16, uint16_t(now >> 16));
            st16(d + 18, uint16_t(now >> 16));
            st16(d + 20, v.type == FS_FAT32 ? uint16_t(target >> 16) : 0);
            st16(d + 22, uint16_t(now));
            st16(d + 24, uint16_t(now >> 16));
            st16(d + 26, uint16_t(target));
        }
        DirRef d;
        d.ch.sclust = c;
        DirPos p;
        bool more = true;
        if((res = dir_start(v, d, p)) == FR_OK && (res = slot_write(p, dots)) == FR_OK &&
           (res = dir_next(v, d, p, more)) == FR_OK)
            res = slot_write(p, dots + 32);
        if(res != FR_OK) return finish(res);
    }
    Chain ch;
    ch.sclust = c;
    // exFAT stores the length of a directory, one cluster here; on FAT the size stays 0.
    ch.size = v.exfat() ? v.bpc() : 0;
    Entry made;
    Entry* parent = f.parent_has_entry ? &f.parent_entry : nullptr;
    res = create_entry(v, f.parent, parent, f.name, AM_DIR, ch, made, now);
    if(res != FR_OK) {
        // No entry names the cluster, so it is given back. It is passed as a linked chain because
        // alloc_cluster gave it an end mark in the FAT.
        free_chain(v, Chain{c, false, 0}, c);
        return finish(res);
    }
    return finish(FR_OK);
}

FRESULT f_getfree(const TCHAR* path, DWORD* nclst, FATFS** fatfs) {
    std::lock_guard lock(fs_mutex);
    ParsedPath parsed;
    FRESULT res = parse_path(path, parsed);
    if(res == FR_OK) res = ensure_mounted(parsed.vol);
    if(res != FR_OK) return finish(res);
    Volume& v = volumes[size_t(parsed.vol)];
    if((res = count_free(v)) != FR_OK) return finish(res);
    // The result is in clusters; it is also left in the work area, where callers find the cluster
    // size as well.
    v.fs->free_clst = v.free_count;
    if(nclst) *nclst = v.free_count;
    if(fatfs) *fatfs = v.fs;
    return finish(FR_OK);
}

FRESULT f_mkfs(const TCHAR* path, BYTE opt, DWORD au, void* work, UINT len) {
    std::lock_guard lock(fs_mutex);
    std::string_view text(path ? path : "");
    int vol = 0;
    FRESULT res = path ? parse_drive(text, vol) : FR_INVALID_PARAMETER;
    if(res != FR_OK) return res;
    if(disk_initialize(0) & STA_NOINIT) return FR_NOT_READY;
    // The caller's buffer is checked as FatFs requires, but the sectors are built in buffers of
    // this code.
    if(!work || len < FF_MAX_SS) return FR_MKFS_ABORTED;
    cache_flush();
    cache_clear();
    // Objects on the volume go stale, and the next access mounts the new file system.
    invalidate(vol);
    uint32_t base = 0, sectors = 0;
    if((res = mkfs_target(vol, base, sectors)) != FR_OK) return res;
    if(!opt) opt = FM_ANY;
    // A cluster size is accepted when it is a power of two from 512 bytes to 32 MiB: 4096 gives 8
    // sectors. Anything else, 0 included, leaves the choice to the code below.
    const uint32_t au_sectors = (au >= SS && au <= 0x2000000 && (au & (au - 1)) == 0) ? au / SS : 0;
    const uint32_t serial = random_u32();
    // exFAT is used when it is the only type asked for. If others are allowed too, it is taken
    // from 32 GiB on or for clusters above 64 KiB, which is 128 sectors.
    const bool exfat = (opt & FM_EXFAT) && ((opt & FM_ANY) == FM_EXFAT || sectors >= 0x4000000 || au_sectors > 128);
    uint8_t part_type = 0;
    if(exfat) {
        // Without a given size, clusters are 4 KiB up to 256 MiB, 32 KiB up to 32 GiB and 128 KiB
        // above that.
        const uint32_t csize = au_sectors ? au_sectors : sectors <= 0x80000 ? 8 : sectors <= 0x4000000 ? 64 : 256;
        res = mkfs_exfat(base, sectors, csize, serial);
        part_type = 0x07;
    } else {
        Layout l;
        bool ok = false;
        if((opt & FM_FAT) && sectors < 0x100000) { // below 512 MiB: FAT12/16
            // Clusters are doubled until their number is low enough for FAT16. A size the caller
            // gave is tried once: the step to 256 ends the loop.
            for(uint32_t csize = au_sectors ? au_sectors : 4; csize <= 128 && !ok; csize = au_sectors ? 256 : csize * 2)
                ok = fat_layout(sectors, csize, false, l) && l.clusters < MinFat32;
        }
        if(!ok && (opt & FM_FAT32)) {
            uint32_t csize = au_sectors             ? au_sectors
                             : sectors <= 0x1000000 ? 8
                             : sectors <= 0x2000000 ? 16
                             : sectors <= 0x4000000 ? 32
                                                    : 64;
            // Here clusters are halved until there are enough of them for FAT32. A given size is
            // again tried once, as the step to 0 ends the loop.
            for(; csize >= 1 && !ok; csize = au_sectors ? 0 : csize / 2)
                ok = fat_layout(sectors, csize, true, l) && l.clusters >= MinFat32 && l.clusters < 0x0FFFFFF5;
        }
        // FAT12 or FAT16 remains as the last choice for larger volumes when FAT32 was not allowed
        // or did not fit.
        if(!ok && (opt & FM_FAT)) {
            for(uint32_t csize = au_sectors ? au_sectors : 4; csize <= 128 && !ok; csize = au_sectors ? 256 : csize * 2)
                ok = fat_layout(sectors, csize, false, l) && l.clusters < MinFat32;
        }
        if(!ok) return FR_MKFS_ABORTED;
        res = mkfs_fat(base, sectors, l, serial);
        part_type = l.type == FS_FAT12 ? 0x01 : l.type == FS_FAT32 ? 0x0C : sectors < 0x10000 ? 0x04 : 0x06;
    }
    // The type is entered only after the file system was written without an error.
    if(res == FR_OK) res = set_partition_type(vol, part_type);
    if(res == FR_OK && disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

FRESULT f_fdisk(BYTE pdrv, const DWORD* szt, void* work) {
    std::lock_guard lock(fs_mutex);
    if(pdrv != 0) return FR_INVALID_DRIVE;
    if(disk_initialize(0) & STA_NOINIT) return FR_NOT_READY;
    if(!szt || !work) return FR_INVALID_PARAMETER;
    DWORD total = 0;
    if(disk_ioctl(0, GET_SECTOR_COUNT, &total) != RES_OK) return FR_DISK_ERR;
    cache_flush();
    cache_clear();
    for(int vol = 0; vol < FF_VOLUMES; vol++)
        invalidate(vol);
    uint8_t mbr[SS] = {};
    // partitions start on a 1 MiB boundary where the device is large enough
    uint64_t at = total >= 0x10000 ? 2048 : 63;
    std::vector<std::pair<uint32_t, uint32_t>> made;
    for(int i = 0; i < 4 && at < total; i++) {
        // Up to 100 a value is a percentage of the device, above that a number of sectors: with
        // 1000000 sectors, 50 means 500000.
        uint64_t size = szt[i] <= 100 ? uint64_t(total) * szt[i] / 100 : szt[i];
        size = std::min<uint64_t>(size, total - at);
        // The first entry without a size ends the table; entries after it are not looked at.
        if(size == 0) break;
        uint8_t* entry = mbr + 446 + 16 * i;
        entry[1] = 0xFE; // CHS not used: the largest values
        entry[2] = 0xFF;
        entry[3] = 0xFF;
        entry[4] = 0x07;
        entry[5] = 0xFE;
        entry[6] = 0xFF;
        entry[7] = 0xFF;
        st32(entry + 8, uint32_t(at));
        st32(entry + 12, uint32_t(size));
        made.emplace_back(uint32_t(at), uint32_t(size));
        at += size;
    }
    st16(mbr + 510, 0xAA55);
    FRESULT res = write_sectors(0, mbr, 1);
    // no partition shows the file system of an older table
    for(const auto& [start, size] : made)
        if(res == FR_OK) res = write_zeros(start, std::min<uint32_t>(size, 1));
    if(res == FR_OK && disk_ioctl(0, CTRL_SYNC, nullptr) != RES_OK) res = FR_DISK_ERR;
    return res;
}

FRESULT f_setlabel(const TCHAR* label) {
    std::lock_guard lock(fs_mutex);
    if(!label) return FR_INVALID_PARAMETER;
    std::string_view text(label);
    int vol = 0;
    // The drive is optional: "1:DATA" labels volume 1, "DATA" volume 0.
    if(text.size() >= 2 && text[1] == ':') {
        if(text[0] < '0' || text[0] >= '0' + FF_VOLUMES) return FR_INVALID_DRIVE;
        vol = text[0] - '0';
        text.remove_prefix(2);
    }
    FRESULT res = ensure_mounted(vol);
    if(res != FR_OK) return finish(res);
    Volume& v = volumes[size_t(vol)];
    while(!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    const auto points = ff_decode_utf8(text);
    if(!points || points->size() > 11) return finish(FR_INVALID_NAME);
    const std::u32string_view bad = v.exfat() ? U"\"*/:<>?\\|" : U"\"*+,.:;<=>?[]|/\\";
    for(char32_t c : *points) {
        if(c < 0x20 || c == 0x7F || bad.find(c) != std::u32string_view::npos) return finish(FR_INVALID_NAME);
        if(!v.exfat() && c >= 0x80) return finish(FR_INVALID_NAME); // no code page for it
    }
    uint8_t slot[32] = {};
    DirPos at;
    bool found = false;
    if((res = find_label(v, at, found, slot)) != FR_OK) return finish(res);
    // An empty label removes the entry: exFAT clears its in-use bit, FAT marks the slot deleted.
    // Without an entry there is nothing to do.
    if(text.empty()) {
        if(found) {
            slot[0] = v.exfat() ? 0x03 : 0xE5;
            res = slot_write(at, slot);
        }
    } else {
        DirRef root = root_of(v);
        // An existing label entry is overwritten in place; otherwise a free slot is taken, and a
        // root that is a chain may grow for it. The root has no entry of its own to update, hence
        // the null.
        if(!found && (res = dir_alloc(v, root, nullptr, 1, at)) != FR_OK) return finish(res);
        std::memset(slot, 0, 32);
        if(v.exfat()) {
            const std::u16string units = utf8_to_utf16(text);
            if(units.size() > 11) return finish(FR_INVALID_NAME);
            slot[0] = 0x83;
            slot[1] = uint8_t(units.size());
            for(size_t i = 0; i < units.size(); i++)
                st16(slot + 2 + i * 2, units[i]);
        } else {
            std::memset(slot, ' ', 11);
            // FAT labels are stored in upper case and padded with spaces to 11 bytes; the checks
            // above let only ASCII through.
            for(size_t i = 0; i < text.size(); i++)
                slot[i] = uint8_t(toupper(uint8_t(text[i])));
            slot[11] = 0x08;
            const DWORD now = fat_time();
            st16(slot + 22, uint16_t(now));
            st16(slot + 24, uint16_t(now >> 16));
        }
        res = slot_write(at, slot);
    }
    if(res == FR_OK && !v.exfat()) {
        // the boot sector keeps a copy of the label, as the standard tools expect
        uint8_t b[SS];
        const uint32_t field = v.type == FS_FAT32 ? 71 : 43;
        if((res = read_direct(v.base, b)) == FR_OK) {
            std::memcpy(b + field, text.empty() ? "NO NAME    " : reinterpret_cast<const char*>(slot), 11);
            res = write_sectors(v.base, b, 1);
            if(res == FR_OK && v.type == FS_FAT32) res = write_sectors(v.base + 6, b, 1);
        }
    }
    return finish(res);
}

FRESULT f_getlabel(const TCHAR* path, TCHAR* label, DWORD* vsn) {
    std::lock_guard lock(fs_mutex);
    std::string_view text(path ? path : "");
    int vol = 0;
    FRESULT res = path ? parse_drive(text, vol) : FR_INVALID_PARAMETER;
    if(res == FR_OK) res = ensure_mounted(vol);
    if(res != FR_OK) return finish(res);
    Volume& v = volumes[size_t(vol)];
    if(label) {
        uint8_t slot[32];
        DirPos at;
        bool found = false;
        if((res = find_label(v, at, found, slot)) != FR_OK) return finish(res);
        std::string out;
        if(found && v.exfat()) {
            std::u16string units;
            for(int i = 0; i < std::min<int>(slot[1], 11); i++)
                units.push_back(char16_t(ld16(slot + 2 + i * 2)));
            out = utf16_to_utf8(units);
        } else if(found) {
            out = std::string(reinterpret_cast<const char*>(slot), 11);
            while(!out.empty() && out.back() == ' ')
                out.pop_back();
        }
        // The caller's buffer must have 34 bytes: 11 units of at most three UTF-8 bytes each and
        // the final zero. A volume without a label gives an empty string.
        snprintf(label, 34, "%s", out.c_str());
    }
    if(vsn) *vsn = v.serial;
    return finish(FR_OK);
}

} // extern "C"
