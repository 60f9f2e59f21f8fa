// The "fetch" command: one HTTP or HTTPS request from the command line with
// the device's HTTP client, its body shown on the console or stored in a
// file on the user partition with a progress line.
#include "fetch/fetch.h"

#include "text/args.h"
#include "text/path.h"
#include "storage_api/storage_api.h"
#include "storage_utils/temp_file.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

// Turns a command line into one FetchRequest and runs it through callbacks. fetch_cli_command
// parses the options into a FetchCliParams, completes the URL, validates the request, confines the
// output path and only then calls run, so a refusal up to there costs no traffic. run connects a
// Fetch object to callbacks that share one FetchCli: the error and file callbacks set its is_error
// flag, and run reads it afterwards to decide whether the output file stays. The request borrows
// pointers to the argument text and to strings held by fetch_cli_command, so these must outlive
// run.
#define TAG "FetchCli"

extern "C" void fetch_cli_command(PipeSide* pipe, RovaString* args, void* context);

namespace {

constexpr const char* Usage =
    "Usage:\r\n\tfetch [options] <url>\r\nOptions:\r\n\t-o Output file path\r\n\t-d HTTP POST/PUT data\r\n\t-H "
    "Custom header(s)\r\n\t-X Request method\r\n\t-k (TLS) Ignore server certificate\r\n\t-a (TLS) Client auth type "
    "(\"none\" (default), \"device\" or \"cert\")\r\n\t-C (TLS) Custom client certificate file path\r\n\t-K (TLS) "
    "Custom client private key file path\r\n\t-v Enable full output\r\n";

// Downloads land on the user partition only: the backup partition holds
// what the device needs to recover.
constexpr const char* OutputRoot = "/ext/";

// The pointers here own nothing. Once adjust_url has run, request.url points into url_store, so
// copying or moving the struct after that would leave the pointer aimed at the old object.
struct FetchCliParams {
    FetchRequest request;
    std::string url_store;
    const char* output_path;
    bool is_full_output;
};

// State the callbacks of one run share. It lives on run's stack, so the Fetch object holding its
// address must be freed before run returns.
struct FetchCli {
    Fetch* fetch;
    TempFile* output_file;
    // Length of the last progress line without its padding.
    size_t progress_len;
    bool is_error;
};

void print_error(const char* text) {
    printf("Error: %s\r\n", text);
}

// Matches the exact lower-case names. Other text, such as "tls", gives the invalid type here and
// is reported later by validate.
TlsClientCertType cert_type_of(const char* name) {
    if(strcmp(name, "none") == 0) return TlsClientCertTypeNone;
    if(strcmp(name, "device") == 0) return TlsClientCertTypeDevice;
    if(strcmp(name, "cert") == 0) return TlsClientCertTypeCustom;
    return TlsClientCertTypeInvalid;
}

// parse_args calls this with the FetchCliParams as context. Values are kept as pointers, not
// copied; a repeated option replaces the earlier value, except -H, which adds to a list.
void take_option(char opt, const char* optarg, void* context) {
    auto* params = static_cast<FetchCliParams*>(context);
    FetchRequest& request = params->request;
    TlsClientCertInfo& cert = request.tls_config.client_cert_info;
    switch(opt) {
    case 0:
        // Arguments without an option letter arrive as 0. The first becomes the URL and later ones
        // are ignored.
        if(!request.url) request.url = optarg;
        break;
    case 'o':
        params->output_path = optarg;
        break;
    case 'd':
        request.body.data = reinterpret_cast<const uint8_t*>(optarg);
        request.body.length = strlen(optarg);
        break;
    case 'H':
        // The count check keeps the write inside the fixed array; headers past the limit are
        // dropped silently.
        if(request.headers.count < FETCH_REQUEST_HEADERS_MAX) request.headers.data[request.headers.count++] = optarg;
        break;
    case 'X':
        request.method = optarg;
        break;
    case 'k':
        request.tls_config.is_server_cert_ignored = true;
        break;
    case 'a':
        cert.type = cert_type_of(optarg);
        break;
    case 'C':
        cert.paths.certificate = optarg;
        break;
    case 'K':
        cert.paths.private_key = optarg;
        break;
    case 'v':
        params->is_full_output = true;
        break;
    default:
        break;
    }
}

// The request's own problems, printed; the caller adds the usage.
bool validate(FetchCliParams& params) {
    if(!params.request.url) {
        print_error("No URL specified");
        return false;
    }
    const TlsConfig& tls = params.request.tls_config;
    // Missing certificate or key paths are caught here, before storage is asked about them below.
    switch(tls_config_validate(&tls)) {
    case TlsConfigValidationStatusOk:
        break;
    case TlsConfigValidationStatusInvalidType:
        print_error("Invalid client auth type");
        return false;
    case TlsConfigValidationStatusClientCertNotSpecified:
        print_error("No certificate file specified");
        return false;
    case TlsConfigValidationStatusPrivateKeyNotSpecified:
        print_error("No private key file specified");
        return false;
    default:
        print_error("Unknown TLS error");
        return false;
    }
    // For the other types the file paths are not looked at and the storage record is not opened.
    if(tls.client_cert_info.type != TlsClientCertTypeCustom) return true;
    auto* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    bool ok = true;
    // Only the first missing file is reported. The result goes through ok instead of an early
    // return, so that the record is closed on both outcomes.
    if(!storage_file_exists(storage, tls.client_cert_info.paths.certificate)) {
        print_error("Certificate file does not exist");
        ok = false;
    } else if(!storage_file_exists(storage, tls.client_cert_info.paths.private_key)) {
        print_error("Private key file does not exist");
        ok = false;
    }
    rova_record_close(RECORD_STORAGE);
    return ok;
}

void adjust_url(FetchCliParams& params) {
    const std::string url = params.request.url;
    if(url.starts_with("http://") || url.starts_with("https://")) {
        params.url_store = url;
    } else {
        ROVA_LOG_D(TAG, "No protocol prefix given, assuming http");
        params.url_store = "http://" + url;
    }
    params.request.url = params.url_store.c_str();
}

// The output path with "." and ".." resolved, or empty when it would not
// end up on the user partition.
std::string output_path_on_ext(const char* path) {
    RovaString* normalized = rova_string_alloc();
    path_normalize(path, normalized, false);
    std::string result = rova_string_get_cstr(normalized);
    rova_string_free(normalized);
    // The first character is tested on the original path, so "ext/file.bin" is refused whatever
    // normalizing makes of it. "/ext/../bkp/file.bin" fails the prefix test once resolved, and the
    // size test refuses "/ext/" itself, which names no file.
    if(path[0] != '/' || !result.starts_with(OutputRoot) || result.size() == strlen(OutputRoot)) return {};
    return result;
}

// Letters, digits, punctuation and blanks as they are; anything else as an
// escape, so that binary bodies cannot drive the terminal.
void print_safely(const uint8_t* data, size_t size) {
    std::string out;
    out.reserve(size);
    for(size_t i = 0; i < size; i++) {
        // The bytes are unsigned, so c is 0 to 255, a range the ctype functions accept; a negative
        // char could be undefined behaviour there.
        const int c = data[i];
        if(isalnum(c) || ispunct(c) || isspace(c)) {
            out += char(c);
            // The added carriage return starts the next line at the left edge, so "\r\n" in the
            // input comes out as "\r\n\r".
            if(c == '\n') out += '\r';
        } else {
            // Room for four characters and the terminator: byte 0x7f becomes "\x7f".
            char escaped[5];
            snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    fwrite(out.data(), 1, out.size(), stdout);
    fflush(stdout);
}

void on_error(const char* error, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    print_error(error);
    cli->is_error = true;
}

void on_header(const char* head, size_t size, void*) {
    print_safely(reinterpret_cast<const uint8_t*>(head), size);
}

void on_console_data(const uint8_t* data, size_t size, void*) {
    print_safely(data, size);
}

void on_file_data(const uint8_t* data, size_t size, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    if(size == 0) {
        ROVA_LOG_W(TAG, "No data received for file write");
        return;
    }
    if(cli->is_error) return;
    if(!temp_file_write(cli->output_file, data, size)) {
        ROVA_LOG_E(TAG, "Failed to write to output file");
        // Set before the stop, so that data still delivered meanwhile is ignored and run removes
        // the file whatever status fetch_run returns.
        cli->is_error = true;
        fetch_stop(cli->fetch);
    }
}

// The line starts with a carriage return and has no newline, so it overwrites the previous one. A
// known total must not be zero, since it is a divisor below.
std::string progress_line(const FetchProgress& progress) {
    char line[160];
    const double speed = double(progress.speed_bytes_per_sec) / 1024.0;
    if(!progress.has_total_download_size) {
        snprintf(line, sizeof(line), "\rDownloaded: %8.2fKiB/s, %zuKiB/?KiB", speed,
                 size_t(progress.received_download_size / 1024));
        return line;
    }
    // Up to 2048 the figures are in bytes. The smallest total above that, 2049, still gives 2 KiB,
    // so dividing cannot make total zero.
    const bool in_bytes = progress.total_download_size <= 2048;
    const size_t divisor = in_bytes ? 1 : 1024;
    const char* unit = in_bytes ? "B" : "KiB";
    const size_t total = progress.total_download_size / divisor;
    // Clamped so that done stays within 20; otherwise 20 - done would wrap round to a huge count.
    const size_t received = std::min<size_t>(progress.received_download_size / divisor, total);
    // With 9 of 4000 bytes, received is 0 and total 3 in KiB, giving an empty bar and 0%.
    const size_t done = received * 20 / total;
    std::string bar(done, '=');
    bar.append(20 - done, ' ');
    snprintf(line, sizeof(line), "\rDownloaded: %3zu%% [%s] %8.2f KiB/s, %zu %s/%zu %s", received * 100 / total,
             bar.c_str(), speed, received, unit, total, unit);
    return line;
}

void on_progress(const FetchProgress* progress, void* context) {
    auto* cli = static_cast<FetchCli*>(context);
    // An empty download shows no progress, and progress_line is kept from dividing by zero.
    if(progress->has_total_download_size && progress->total_download_size == 0) return;
    std::string line = progress_line(*progress);
    const size_t length = line.size();
    // Blanks cover what a longer line left on the screen: after 70 characters, a line of 66 gets
    // 4.
    if(length < cli->progress_len) line.append(cli->progress_len - length, ' ');
    cli->progress_len = length;
    fputs(line.c_str(), stdout);
    fflush(stdout);
}

void run(FetchCliParams& params) {
    FetchCli cli{fetch_alloc(), nullptr, 0, false};
    fetch_set_callback_context(cli.fetch, &cli);
    fetch_set_error_callback(cli.fetch, on_error);
    if(params.is_full_output) fetch_set_header_callback(cli.fetch, on_header);
    Storage* storage = nullptr;
    bool ready = true;
    if(params.output_path) {
        storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
        cli.output_file = temp_file_alloc(storage);
        ready = temp_file_create(cli.output_file, params.output_path);
        if(!ready) print_error("Failed to open output file for writing");
        fetch_set_rx_data_callback(cli.fetch, on_file_data);
        fetch_set_progress_callback(cli.fetch, on_progress);
    } else {
        // Here the body itself fills the console, so no progress callback is set that would mix
        // lines into it.
        fetch_set_rx_data_callback(cli.fetch, on_console_data);
    }
    if(ready) {
        const FetchStatus status = fetch_run(cli.fetch, &params.request);
        // A failed download leaves no file that looks complete.
        if(cli.output_file && (status != FetchStatusOk || cli.is_error)) temp_file_remove(cli.output_file);
    }
    // The temporary file was allocated with the storage handle, so it is freed before that record
    // is closed.
    if(cli.output_file) temp_file_free(cli.output_file);
    if(storage) rova_record_close(RECORD_STORAGE);
    fetch_free(cli.fetch);
}

} // namespace

void fetch_cli_command(PipeSide* pipe, RovaString* args, void* context) {
    (void)pipe;
    (void)context;
    FetchCliParams params{};
    // Must come before parsing, which writes the TLS options over these defaults.
    tls_config_init(&params.request.tls_config);
    if(!parse_args(args, "o:d:H:X:a:C:K:kv", take_option, &params)) {
        print_error("Invalid arguments");
        fputs(Usage, stdout);
        return;
    }
    if(params.request.url) adjust_url(params);
    if(!validate(params)) {
        fputs(Usage, stdout);
        return;
    }
    // Declared outside the block because params.output_path points into it until run returns.
    std::string output;
    if(params.output_path) {
        output = output_path_on_ext(params.output_path);
        if(output.empty()) {
            print_error("Output file must be on /ext");
            return;
        }
        params.output_path = output.c_str();
    }
    run(params);
}
