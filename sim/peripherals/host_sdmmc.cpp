// Host-facing half of the storage-card host, over the FatFs stand-in's card.
#include "peripherals/host_sdmmc.h"

#include "diskio.h"
#include "fatfs/ff_host.h"

#include <cstring>

HostSdmmcCard host_sdmmc_card() {
    HostSdmmcCard card{};
    card.answers = ff_host_card_alive();
    if(!card.answers) return card;
    DWORD sectors = 0;
    if(disk_ioctl(0, GET_SECTOR_COUNT, &sectors) != RES_OK) {
        card.answers = false;
        return card;
    }
    card.sector_count = sectors;
    const FfHostCardIdentity identity = ff_host_card_identity();
    card.manufacturer_id = identity.manufacturer_id;
    static_assert(sizeof(card.oem_id) == sizeof(identity.oem_id));
    static_assert(sizeof(card.product_name) == sizeof(identity.product_name));
    memcpy(card.oem_id, identity.oem_id, sizeof(card.oem_id));
    memcpy(card.product_name, identity.product_name, sizeof(card.product_name));
    card.oem_id[sizeof(card.oem_id) - 1] = 0;
    card.product_name[sizeof(card.product_name) - 1] = 0;
    card.product_revision_major = identity.product_revision_major;
    card.product_revision_minor = identity.product_revision_minor;
    card.product_serial_number = identity.product_serial_number;
    card.manufacturing_month = identity.manufacturing_month;
    card.manufacturing_year = identity.manufacturing_year;
    return card;
}

bool host_sdmmc_card_answers() {
    return ff_host_card_alive();
}
