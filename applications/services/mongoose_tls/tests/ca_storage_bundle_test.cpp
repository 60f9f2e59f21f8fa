// The CA bundle's size limits and its parse: what is kept and what is said.
#include "mongoose_tls/ca_storage.h"

#include "rova/testing/log_capture.h"
#include "storage/testing/storage_test_support.h"
#include "mongoose_tls/testing/tls_test_peers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using storage_test::StorageService;

// Writes bundles to the simulated card, loads them through ca_storage_alloc and checks both the
// number of certificates kept and the log text. The first test takes a fresh storage object for
// each table row; the second keeps one object while the file changes under it. The two broken
// blocks fail at different stages: this one is valid base64 whose content is no certificate, the
// next is not base64 at all.
const std::string BrokenDer =
    "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGUgYXQgYWxs\n-----END CERTIFICATE-----\n";
const std::string BrokenBase64 = "-----BEGIN CERTIFICATE-----\n!!!!not*base64!!!!\n-----END CERTIFICATE-----\n";

// Blank lines after the last PEM block add size without adding a certificate, so the limit can be
// hit exactly. The text must be shorter than size, or it would be cut.
std::string padded_to(std::string text, size_t size) {
    text.resize(size, '\n');
    return text;
}

// Asking for the chain is also what makes a changed file be read again, so this call can trigger a
// reload. The reference it receives is given back before returning.
int chain_size(CaStorage* storage) {
    X509_STORE* chain = ca_storage_get_cert_chain(storage);
    const int size = sk_X509_OBJECT_num(X509_STORE_get0_objects(chain));
    X509_STORE_free(chain);
    return size;
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(CaStorageBundle, LimitsAndParse) {
    StorageService service;
    tls_test::Certificates certs;
    const std::string root = certs.read("ca.pem");
    const std::string other = certs.read("rogue.pem");
    // An empty root would make the padded and joined bundles below meaningless, so the test stops
    // here.
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(storage_simply_mkpath(service.storage(), "/ext/apps_assets/shared/ca"));
    struct Case {
        const char* what;
        bool present;
        std::string content;
        int kept;
        // A fragment that must appear somewhere in the log. The last row ends at "-0x" so that it
        // does not depend on OpenSSL's reason code.
        const char* log;
    } cases[] = {
        {"missing", false, "", 0, "Failed to open CA bundle file: /ext/apps_assets/shared/ca/cacert.pem"},
        {"empty", true, "", 0, "CA bundle file is empty"},
        {"largest read", true, padded_to(root, CA_STORAGE_BUNDLE_MAX_SIZE), 1, "Load CA bundle OK"},
        {"one byte too large", true, padded_to(root, CA_STORAGE_BUNDLE_MAX_SIZE + 1), 0,
         "CA bundle file size exceeds 350 KB"},
        {"two good", true, root + other, 2, "Load CA bundle OK"},
        {"broken certificate between good ones", true, root + BrokenDer + other, 2,
         "Failed to parse 1 certificates in the chain"},
        {"broken encoding after a good one", true, root + BrokenBase64, 1,
         "Failed to parse 1 certificates in the chain"},
        {"nothing parses", true, BrokenDer, 0, "Failed to parse CA bundle file: -0x"},
    };
    for(const Case& c : cases) {
        // Clears the previous row's bundle; the "missing" row relies on the file really being
        // absent.
        storage_simply_remove(service.storage(), CA_STORAGE_BUNDLE_PATH);
        if(c.present) {
            EXPECT_TRUE(service.card().write("ext/apps_assets/shared/ca/cacert.pem", c.content));
        }
        // Created anew for each row and before the load, so a message from an earlier row cannot
        // satisfy this one.
        LogCapture log;
        CaStorage* storage = ca_storage_alloc();
        EXPECT_EQ(chain_size(storage), c.kept) << c.what;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << c.what << ": " << log.text();
        ca_storage_free(storage);
    }
}

// A bundle written while the device runs (the local servers adding their
// CA) counts from the next connection on, without a reset; a chain taken
// before stays whole for the connection that holds it.
TEST(CaStorageBundle, AChangedFileIsReadAgainByTheNextConnection) {
    StorageService service;
    tls_test::Certificates certs;
    const std::string root = certs.read("ca.pem");
    const std::string other = certs.read("rogue.pem");
    ASSERT_TRUE(storage_simply_mkpath(service.storage(), "/ext/apps_assets/shared/ca"));
    const std::string file = "ext/apps_assets/shared/ca/cacert.pem";
    ASSERT_TRUE(service.card().write(file, root));
    LogCapture log;
    CaStorage* storage = ca_storage_alloc();
    // Keeps its own reference across the reload below, standing for a connection that is still
    // using the old chain.
    X509_STORE* held = ca_storage_get_cert_chain(storage);
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(held)), 1);
    EXPECT_EQ(chain_size(storage), 1);
    EXPECT_EQ(count(log.text(), "CA bundle file changed"), 0u) << log.text();

    // The added certificate changes the file's size, so the change is noticed even if the time
    // stamp stays the same.
    ASSERT_TRUE(service.card().write(file, root + other));
    EXPECT_EQ(chain_size(storage), 2);
    // Asked again on purpose: the file has not changed since, so the count of one reload message
    // below shows that the second call reused the chain.
    EXPECT_EQ(chain_size(storage), 2);
    EXPECT_EQ(count(log.text(), "[I][CaStorage] \033[0mCA bundle file changed: reloading"), 1u) << log.text();
    // The reload must build a new store; adding to the old one would make this 2.
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(held)), 1);
    X509_STORE_free(held);

    // Removal counts as a change as well: the earlier certificates are dropped, not kept as a
    // fallback.
    storage_simply_remove(service.storage(), CA_STORAGE_BUNDLE_PATH);
    EXPECT_EQ(chain_size(storage), 0);
    EXPECT_NE(log.text().find("Failed to open CA bundle file"), std::string::npos) << log.text();
    ca_storage_free(storage);
}

} // namespace
