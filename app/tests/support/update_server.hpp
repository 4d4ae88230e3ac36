#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_process.hpp"
#include "test_folder.hpp"
#include "test_paths.hpp"

namespace pindrel::test_support {

// tests/e2e/update_server.py on loopback: HTTPS with a certificate of a test CA it makes, the
// files of `root()`, and the misbehaving paths that script describes.
class UpdateServer {
  public:
    UpdateServer()
        : m_program({"python3", PINDREL_UPDATE_SERVER, "--pki", (m_folder.path() / "pki").string(),
                     "--root", root().string()}) {
        std::filesystem::create_directories(root());
        m_port = m_program.read_line();
        m_silent_port = m_program.read_line();
        EXPECT_FALSE(m_port.empty()) << "the update server did not start";
    }
    std::filesystem::path root() const { return m_folder.path() / "root"; }
    std::filesystem::path ca_file() const { return m_folder.path() / "pki" / "ca.pem"; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + m_port + path; }
    // A server that accepts the connection and never answers.
    std::string silent_url() const { return "https://127.0.0.1:" + m_silent_port + "/"; }
    // Every request so far, one JSON object per line.
    std::string requests() const { return read_text(m_folder.path() / "pki" / "requests.log"); }

  private:
    TestFolder m_folder;
    BackgroundProgram m_program;
    std::string m_port, m_silent_port;
};

}  // namespace pindrel::test_support
