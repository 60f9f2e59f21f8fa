// The "audio" command: start a sound file or stop what plays.
#include "audio/audio.h"

#include "text/args.h"
#include "storage_api/storage_api.h"

#include "cli/cli_registry.h"
#include "rova/rova.h"

#include <stdio.h>

namespace {

void print_usage(const char* command) {
    printf("Invalid command %s\r\n", command);
    printf("Usage:\r\n");
    printf("audio start <path>\r\n");
    printf("audio stop\r\n");
}

void start(Audio* audio, const char* path) {
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    // Checked before audio_enable, so a mistyped path is reported without switching the amplifier
    // on.
    const bool exists = storage_file_exists(storage, path);
    rova_record_close(RECORD_STORAGE);
    if(!exists) {
        printf("File %s does not exist\r\n", path);
        return;
    }
    audio_enable(audio);
    // When this is the first holder the hold-off has just begun, so the file is normally only
    // queued here and true comes back before it is opened; a file that then cannot be read shows
    // up in the log, not in this message.
    if(!audio_play_file(audio, path)) printf("Failed to play file %s\r\n", path);
    // The amplifier stays on until the sound has ended.
    audio_disable(audio);
}

} // namespace

extern "C" void cli_command_audio(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    RovaString* command = rova_string_alloc();
    RovaString* path = rova_string_alloc();
    // With no word to read, nothing is printed and the audio record is not opened.
    if(args_read_string_and_trim(args, command)) {
        Audio* audio = static_cast<Audio*>(rova_record_open(RECORD_AUDIO));
        if(rova_string_equal_str(command, "start")) {
            args_read_string_and_trim(args, path);
            start(audio, rova_string_get_cstr(path));
        } else if(rova_string_equal_str(command, "stop")) {
            audio_stop(audio);
        } else {
            print_usage(rova_string_get_cstr(command));
        }
        rova_record_close(RECORD_AUDIO);
    }
    rova_string_free(path);
    rova_string_free(command);
}
