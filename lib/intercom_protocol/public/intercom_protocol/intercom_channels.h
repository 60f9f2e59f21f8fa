/* The intercom channels' numbers on the wire, the same at both ends of the
 * link. The meta channel (intercom_frame.h) comes after the last. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IntercomChannelIdInput = 0,
    IntercomChannelIdWifiControl = 1,
    IntercomChannelIdWifiData = 2,
    IntercomChannelIdStatusLights = 3,
    IntercomChannelIdCli = 4,
    IntercomChannelIdBle = 5,
    IntercomChannelIdCryptoBackup = 6,
    IntercomChannelIdTlsCrypto = 7,
    IntercomChannelIdMatter = 8,
    IntercomChannelIdSlInfo = 9,
    IntercomChannelIdDebug = 10,
    IntercomChannelIdMax = 11,
} IntercomChannelId;

#ifdef __cplusplus
}
#endif
