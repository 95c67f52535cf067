// The page's server on a fresh board, as zy-sim runs it: the pacer turns the
// io_context between slices of the board and the remote looks at every stop.
// The test's browsers run on a thread of their own while the board runs here.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/web_remote.h"
#include "io/pacer.h"
#include "sim/board.h"
#include "tests/support/web_client.h"

namespace zy::web::testing {

namespace fs = std::filesystem;

class WebTest : public ::testing::Test {
protected:
    explicit WebTest(io::WsLimits limits = {}, double speed = 0, const std::vector<std::string>& allowed_origins = {},
                     std::size_t max_clients = io::kMaxHttpClients)
        : root_(fs::temp_directory_path() / ("zy_web_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name())),
          remote_(io_, io::HttpEndpoint{{"127.0.0.1", 0}, allowed_origins}, io::StaticFiles(root_ / "web"), board_,
                  limits, max_clients),
          pacer_(board_, io_, io::PacerOptions{.speed = speed}) {
        fs::remove_all(root_);
        fs::create_directories(root_ / "web");
    }
    ~WebTest() override { fs::remove_all(root_); }

    std::uint16_t port() const { return remote_.server().port(); }

    void write_file(const fs::path& relative, const std::string& text) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative, std::ios::binary) << text;
    }

    // Runs the board until `browser`, on its own thread, returns; `at_stop` runs
    // here at every stop of the board (where the test may look at the robot).
    void run_with(const std::function<void()>& browser, const std::function<void()>& at_stop = {}) {
        std::atomic<bool> done{false};
        std::exception_ptr failure;
        std::thread thread([&] {
            try {
                browser();
            } catch (...) {
                failure = std::current_exception();
            }
            done = true;
        });
        pacer_.run_until([&] {
            remote_.board_stopped();
            if (at_stop) at_stop();
            return done.load();
        });
        thread.join();
        if (failure) std::rethrow_exception(failure);
    }

    fs::path root_;
    sim::Board board_;
    boost::asio::io_context io_;
    app::WebRemote remote_;
    io::Pacer pacer_;
};

}  // namespace zy::web::testing
