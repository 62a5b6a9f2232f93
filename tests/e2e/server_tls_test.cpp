// TLS as a user meets it: a build server on 127.0.0.1 whose certificate the
// system does not trust is refused by remote and pull, with the HTTP
// client's own words inside the message, and nothing is written. A plain
// http server that redirects there is refused the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_server.h"
#include "harness.h"
#include "platform/process.h"
#include "temp_dir.h"

using e2e::Sandbox;
using test_support::BuildServer;
using test_support::TempDir;

namespace {

// A certificate for 127.0.0.1 signed by nobody the system knows, made for
// this run alone; the server's arguments to speak TLS with it.
std::vector<std::string> self_signed_tls(const TempDir& dir) {
    const std::string cert = dir.path("cert.pem");
    const std::string key = dir.path("key.pem");
    auto made = velmo::run_captured(velmo::Command{
        "openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
         "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        {},
        std::nullopt,
        false});
    if (!made || !made->status.success())
        throw std::runtime_error("openssl could not make a certificate: " + (made ? made->err : made.error()));
    return {"--tls", cert, key};
}

class TlsRefusal : public ::testing::Test {
protected:
    Sandbox box;
    TempDir certs{"velmo-cert"};
    std::unique_ptr<BuildServer> tls;
    BuildServer plain;

    void SetUp() override {
        tls = std::make_unique<BuildServer>(self_signed_tls(certs));
        const std::string index = "[[build]]\nos = \"27\"\nprofile = \"p\"\ndate = \"2025-01-02\"\nfiles = []\n";
        tls->write("dl/sheng/index.toml", index);
        plain.write("dl/sheng/index.toml", index);
        plain.set_faults({{"/dl/sheng/index.toml", "redirect:" + tls->url() + "/sheng/index.toml"}});
        box.mkdir("Engine");
    }
};

}  // namespace

TEST_F(TlsRefusal, UntrustedCertificateIsRefusedDirectlyAndAfterARedirect) {
    ASSERT_EQ(tls->url().rfind("https://127.0.0.1:", 0), 0u) << tls->url();
    struct Case {
        const char* what;
        std::string server;
    } cases[] = {
        {"the TLS server itself", tls->url()},
        {"a plain server redirecting to it", plain.url()},
    };
    for (const auto& c : cases) {
        for (const char* command : {"remote", "pull"}) {
            SCOPED_TRACE(std::string(command) + " from " + c.what);
            auto r = box.run({command, "--device", "sheng", "--server", c.server, "--dir", "Engine"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            // The client's text: the certificate was refused, not the connection.
            const std::string lead = "Lỗi: Không tải được " + c.server + "/sheng/index.toml: ";
            ASSERT_EQ(r.err.rfind(lead, 0), 0u) << r.err;
            EXPECT_EQ(r.err.substr(lead.size()).rfind("SSL certificate problem: ", 0), 0u) << r.err;
            EXPECT_EQ(r.err.back(), '\n');
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
            EXPECT_TRUE(std::filesystem::is_empty(box.path("Engine"))) << "something was written";
        }
    }
    // The redirect was asked for each time; the TLS server never got as far
    // as a request.
    EXPECT_EQ(plain.requested_paths(), (std::vector<std::string>{"/dl/sheng/index.toml", "/dl/sheng/index.toml"}));
    EXPECT_TRUE(tls->requested_paths().empty());
}
