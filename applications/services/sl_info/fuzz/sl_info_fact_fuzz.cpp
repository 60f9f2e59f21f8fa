// Fuzzes the co-processor information store's receiver over a series of
// facts: the input is cut into 259-byte messages (the last one whatever is
// left). Whatever they hold, the store keeps at most its cap of facts, each a
// text of at most 128 characters.
#include "intercom_protocol/sl_info_frame.h"
#include "../sl_info_internal.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SlInfo info;
    for(size_t at = 0; at < size; at += sizeof(SlInfoIntercomFrame)) {
        size_t length = size - at < sizeof(SlInfoIntercomFrame) ? size - at : sizeof(SlInfoIntercomFrame);
        sl_info_receive(data + at, length, &info);
    }
    if(info.items.size() > SlInfoMaxItems) abort();
    for(const SlInfoItem& item : info.items)
        if(item.key.size() >= SL_INFO_TEXT_SIZE || item.value.size() >= SL_INFO_TEXT_SIZE) abort();
    return 0;
}
