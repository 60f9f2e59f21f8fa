// A new card image of a test's or a benchmark's own in the board's card
// slot: two empty partitions of the sizes asked for (the first starts at
// 1 MiB, as the device's do), the card an eMMC.
#pragma once

#include "card_image/card_image.h"
#include "chips/host_chips.h"

#include <cstdint>
#include <string>

namespace card_image {

inline bool slot_new_card(const std::string& image, uint32_t backup_sectors, uint32_t user_sectors,
                          std::string& error) {
    const uint64_t sectors = uint64_t(backup_sectors) + user_sectors + 2048;
    return make_card(image, sectors, error, backup_sectors) &&
           host_chips_sd_card().insert(image, SdCardKind::Emmc, 0, error);
}

} // namespace card_image
