/*
 * Makes a throwaway certificate and runs a loopback listener that presents it. The constructor
 * loads the certificate and key, queues the first accept and starts one background thread, on
 * which the handlers run from then on. Each accepted socket gets a server handshake, then the next
 * accept is queued. Connections stay open until the server is destroyed, because their streams are
 * kept.
 */
#pragma once
// A TLS server on 127.0.0.1 for tests: it takes connections with a
// certificate of the test's own, shakes hands with a client that trusts it
// and then says nothing. Link Boost::headers and OpenSSL::SSL.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace qv_testing {

// A self-signed certificate for `names` ("IP:127.0.0.1", "DNS:…") and its key, in PEM.
inline std::pair<std::string, std::string> self_signed_certificate(const std::string& names) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago to an hour ahead, so a small clock difference does no harm.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("quorvell test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* alt = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, names.c_str());
  // This adds a copy at the end, so the extension is still ours to free.
  X509_add_ext(cert, alt, -1);
  X509_EXTENSION_free(alt);
  // The signature covers the fields above, so it comes after them.
  X509_sign(cert, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // `data` points into the BIO's own memory, so it is copied before the BIO is freed.
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  };
  std::string cert_pem = pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert); });
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  std::string key_pem = pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_pem, key_pem};
}

class TlsServer {
 public:
  // `pem`: the certificate and its key, as self_signed_certificate gives them.
  explicit TlsServer(const std::pair<std::string, std::string>& pem)
      : tls_(boost::asio::ssl::context::tls_server),
        acceptor_(context_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    tls_.use_certificate_chain(boost::asio::buffer(pem.first));
    tls_.use_private_key(boost::asio::buffer(pem.second), boost::asio::ssl::context::pem);
    // Queued before the thread starts: run() returns at once when it has no work.
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  // Stopping makes run() return; the join must finish before the members its handlers use are
  // destroyed.
  ~TlsServer() {
    context_.stop();
    thread_.join();
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  using Stream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code code, boost::asio::ip::tcp::socket socket) {
      // An error ends the chain, as no further accept is queued.
      if (code) return;
      auto stream = std::make_shared<Stream>(std::move(socket), tls_);
      streams_.push_back(stream);
      stream->async_handshake(boost::asio::ssl::stream_base::server, [](boost::system::error_code) {});
      accept();
    });
  }
  // Declared before the acceptor and streams, so it outlives them.
  boost::asio::io_context context_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::shared_ptr<Stream>> streams_;
  std::thread thread_;
};

}  // namespace qv_testing
