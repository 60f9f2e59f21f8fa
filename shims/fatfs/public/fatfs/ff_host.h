// The board's side of the FatFs stand-in: which host directory holds the
// storage card, how big it is, and a card that stops answering. Firmware code
// never includes this; the board's storage-card host and tests do.
//
// The card lives in one directory: "bkp" and "ext" hold the files of the
// volumes 0 and 1, "card" the partition table, file-system types, labels,
// serial numbers and identity, so all of it survives a restart.
#pragma once

#include <cstdint>
#include <string>

struct FfHostCardIdentity {
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
};

// Inserts the card kept under `root`. A card seen for the first time (no
// description) gets a first partition of `first_sectors` and a second of
// `second_sectors`, each formatted empty unless its folder holds files
// already: those are kept as the volume's contents. Unmounts whatever was
// mounted. False on a host error.
bool ff_host_card_insert(const std::string& root, uint32_t first_sectors, uint32_t second_sectors);
// Takes the card out: every volume and open object becomes invalid.
void ff_host_card_remove();
// A dead card answers nothing: the drive reports not initialised.
void ff_host_card_set_dead(bool dead);
bool ff_host_card_alive();
FfHostCardIdentity ff_host_card_identity();
