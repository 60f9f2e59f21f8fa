// The certification declaration: which one is wanted (the selection file)
// and which one is there (the first declaration file found, searching only
// upward from the wanted one).
#include "matter_internal.h"

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr const char* Tag = "MatterCert";
constexpr const char* SelectionDir = "/ext/apps_data/matter";
constexpr const char* SelectionPath = "/ext/apps_data/matter/cd_selection.txt";
// Room for the text read back. The longest name, "certification", has 13 characters, so a file
// that fills all 64 bytes holds no known name.
constexpr size_t SelectionMax = 64;

// Indexed by MatterCertificationType, so the order must follow the enum. Each string is both the
// text kept in the selection file and part of a declaration's file name; changing one makes stored
// selections and installed files stop matching.
constexpr std::array<const char*, MatterCertificationTypeMax> certification_name_table = {
    "production",    // MatterCertificationTypeProduction
    "dev",           // MatterCertificationTypeDevelopment
    "certification", // MatterCertificationTypeProvisional
};

// Does not check the type, which must be below MatterCertificationTypeMax or the table is read
// past its end; read_declaration checks it first. The longest result, for "certification", is 44
// characters and fits the buffer.
std::string declaration_path(MatterCertificationType type) {
    char path[96];
    snprintf(path, sizeof(path), "/ext/apps_assets/matter/cd-%s.der", certification_name_table[type]);
    return path;
}

// Reads up to `limit` bytes; false when the file cannot be opened.
bool read_file(Storage* storage, const char* path, uint8_t* data, size_t limit, size_t* length, bool* longer) {
    File* file = storage_file_alloc(storage);
    bool opened = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    *length = 0;
    *longer = false;
    if(opened) {
        *length = storage_file_read(file, data, limit);
        // A full buffer alone cannot tell a file of exactly `limit` bytes from a longer one, so
        // one more byte is tried: with a limit of 64, a 64-byte file gives false and a 65-byte
        // file true.
        uint8_t extra;
        *longer = *length == limit && storage_file_read(file, &extra, 1) == 1;
    }
    storage_file_close(file);
    storage_file_free(file);
    return opened;
}

MatterStatus read_selection(Storage* storage, MatterCertificationType* type) {
    // The extra zeroed byte keeps the text terminated for strcmp even when all 64 bytes are read.
    char text[SelectionMax + 1] = {};
    size_t length;
    bool longer;
    if(!read_file(storage, SelectionPath, reinterpret_cast<uint8_t*>(text), SelectionMax, &length, &longer) ||
       length == 0)
        return MatterStatusFsError;
    for(size_t i = 0; i < certification_name_table.size(); i++) {
        // The whole text must match, case included: "dev" selects type 1, while "dev" followed by
        // a newline ends in BadConfig.
        if(!longer && strcmp(text, certification_name_table[i]) == 0) {
            *type = MatterCertificationType(i);
            return MatterStatusOk;
        }
    }
    return MatterStatusBadConfig;
}

// Sets *length only on Ok. The buffer may already hold bytes when an error is returned, as with an
// oversized file.
MatterStatus read_declaration(Storage* storage, MatterCertificationType type, uint8_t* data, uint16_t* length,
                              bool quiet_if_missing) {
    rova_check(type < MatterCertificationTypeMax);
    size_t read = 0;
    bool longer = false;
    bool opened = read_file(storage, declaration_path(type).c_str(), data, MATTER_CD_MAX_SIZE, &read, &longer);
    if(!opened || read == 0) {
        // Quiet covers only a file that does not open; one that opens but yields no bytes is
        // logged even during the search.
        if(!quiet_if_missing || opened) ROVA_LOG_E(Tag, "Failed to read certification data file");
        return MatterStatusFsError;
    }
    // Cut to the frame's room it would no longer be the signed declaration.
    if(longer) {
        ROVA_LOG_E(Tag, "Certification data file is larger than %u bytes", unsigned(MATTER_CD_MAX_SIZE));
        return MatterStatusFsError;
    }
    *length = uint16_t(read);
    ROVA_LOG_D(Tag, "Certification data file read success");
    return MatterStatusOk;
}

// The search for the first declaration there: one that is not there is
// no error, one that is there and cannot be used is.
bool declaration_present(Storage* storage, MatterCertificationType type) {
    uint8_t data[MATTER_CD_MAX_SIZE];
    uint16_t length = 0;
    return read_declaration(storage, type, data, &length, true) == MatterStatusOk;
}

} // namespace

MatterStatus matter_certification_read(Storage* storage, MatterCertificationType type, uint8_t* data,
                                       uint16_t* length) {
    return read_declaration(storage, type, data, length, false);
}

void matter_certification_load(Storage* storage, MatterCertificationConfig* config) {
    MatterCertificationType wanted = MatterCertificationTypeMax;
    if(read_selection(storage, &wanted) != MatterStatusOk) {
        ROVA_LOG_W(Tag, "Certification type not configured or invalid, falling back");
        wanted = MatterCertificationTypeMax;
    }
    // Keeps what was asked for even if another type is found below, so the two fields can differ.
    config->wanted = wanted;
    config->actual = MatterCertificationTypeMax;
    // Without a usable selection the search starts at production (0) and can reach all three
    // types. With "dev" selected it tries 1, then 2, and never falls back to 0.
    uint8_t first = wanted == MatterCertificationTypeMax ? uint8_t(MatterCertificationTypeProduction) : wanted;
    for(uint8_t type = first; type < MatterCertificationTypeMax; type++) {
        if(declaration_present(storage, type)) {
            config->actual = type;
            break;
        }
    }
    // Nothing is returned, so a caller learns of the failure from `actual` staying at
    // MatterCertificationTypeMax, which is no valid index into the name table.
    if(config->actual == MatterCertificationTypeMax) {
        ROVA_LOG_E(Tag, "No certification data available");
        ROVA_LOG_E("Matter", "Failed to load certification config");
        return;
    }
    ROVA_LOG_I(Tag, "Config loaded");
}

MatterStatus matter_certification_write(Storage* storage, MatterCertificationType type) {
    rova_check(type < MatterCertificationTypeMax);
    FS_Error made = storage_common_mkdir(storage, SelectionDir);
    const char* name = certification_name_table[type];
    File* file = storage_file_alloc(storage);
    // An existing directory is as good as a new one. The name goes in without newline or
    // terminator, as the exact comparison in read_selection needs.
    bool written = (made == FSE_OK || made == FSE_EXIST) &&
                   storage_file_open(file, SelectionPath, FSAM_WRITE, FSOM_CREATE_ALWAYS) &&
                   storage_file_write(file, name, strlen(name)) == strlen(name);
    // The close comes first in the expression so that it runs even after a failed write, and a
    // failed close also fails the call.
    written = storage_file_close(file) && written;
    storage_file_free(file);
    if(!written) {
        ROVA_LOG_E(Tag, "Failed to set config");
        return MatterStatusFsError;
    }
    ROVA_LOG_I(Tag, "Config set successfully");
    return MatterStatusOk;
}
