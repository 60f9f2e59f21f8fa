// What the tests of the device key start from: the test root's CA bundle in
// storage and loaded, the TLS crypto service over the simulated co-processor
// without a script, and the co-processor's test root beside the test
// certificates (as "device-root.pem") for a peer to require.
#pragma once

#include "mongoose_tls/ca_storage.h"

#include "coprocessor/coprocessor_tls_crypto.h"
#include "storage/testing/storage_test_support.h"
#include "board/testing/temporary_state_dir.h"
#include "tls_crypto/testing/tls_crypto_test_support.h"
#include "mongoose_tls/testing/tls_test_peers.h"

#include <gtest/gtest.h>

#include <fstream>

class DeviceKeyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        coprocessor_tls_crypto_set_script({});
        tls_crypto_test_start();
        ASSERT_TRUE(storage_simply_mkpath(storage_.storage(), "/ext/apps_assets/shared/ca"));
        ASSERT_TRUE(storage_test::write_file(storage_.storage(), CA_STORAGE_BUNDLE_PATH, certs_.read("ca.pem")));
        ca_storage_on_system_start();
        std::ofstream(certs_.path("device-root.pem")) << coprocessor_tls_crypto_root_pem();
    }
    void TearDown() override {
        coprocessor_tls_crypto_set_script({});
    }

    TemporaryStateDir state_;
    storage_test::StorageService storage_;
    tls_test::Certificates certs_;
};
