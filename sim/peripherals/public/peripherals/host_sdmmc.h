// Host-facing half of the storage-card host: the card is the FatFs
// stand-in's card (ff_host.h), which keeps its volumes as host directories.
#pragma once

#include <cstdint>

struct HostSdmmcCard {
    bool answers;          // inserted and not dead
    uint32_t sector_count; // both partitions, in 512-byte sectors
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
};

// What the card in the slot says about itself right now.
HostSdmmcCard host_sdmmc_card();
// Whether the card still answers.
bool host_sdmmc_card_answers();
