// Requests to the page's server, as bytes off the wire, through the parser with
// the server's limits, the request guard and the static files' resolution,
// against a small web root in a fresh temporary folder: a file or two, a
// hidden one, a folder, a link inside and links that lead out, and a file
// beside the root. A refusal is one of the guard's statuses with a line that
// says why; a file found is a regular file beneath the root, never one outside.
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "io/http_server.h"
#include "io/request_guard.h"
#include "io/static_files.h"
#include "io/tcp_listen.h"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

[[noreturn]] void violated(const std::string& what) {
    std::fprintf(stderr, "http target: invariant violated: %s\n", what.c_str());
    std::abort();
}

class Fixture {
public:
    Fixture()
        : folder_(fs::temp_directory_path() / ("zy_fuzz_http_" + std::to_string(::getpid()))),
          listener_(io_, zy::io::TcpEndpoint{"127.0.0.1", 0}, "HTTP"),
          guard_(listener_, {"http://localhost:5173"}),
          files_(folder_ / "web") {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "web/js");
        fs::create_directories(folder_ / "web/empty");
        write("web/index.html", "<!doctype html>");
        write("web/js/app.mjs", "export {};");
        write("web/.hidden.css", "secret");
        write("outside.txt", "outside");
        fs::create_symlink("index.html", folder_ / "web/inside.html");
        fs::create_symlink("../outside.txt", folder_ / "web/out.txt");
        fs::create_symlink("/etc/hostname", folder_ / "web/absolute.txt");
        fs::create_directory_symlink("..", folder_ / "web/up");
        root_ = fs::canonical(folder_ / "web").string() + "/";
    }
    ~Fixture() { fs::remove_all(folder_); }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    const zy::io::RequestGuard& guard() const { return guard_; }
    const zy::io::StaticFiles& files() const { return files_; }

    // The file must be a regular file whose path lies beneath the root.
    void check_found(const zy::io::StaticFile& file) const {
        struct stat status {};
        if (::fstat(file.file.get(), &status) != 0 || !S_ISREG(status.st_mode)) violated("found what is no file");
        if (static_cast<std::uint64_t>(status.st_size) != file.size) violated("a found file's size is wrong");
        const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(file.file.get()));
        if (opened.string().rfind(root_, 0) != 0) violated("found a file outside the root: " + opened.string());
        if (opened.filename().string().front() == '.') violated("found a hidden file: " + opened.string());
        if (file.content_type.empty()) violated("a found file has no type");
    }

private:
    void write(const char* relative, const char* text) { std::ofstream(folder_ / relative) << text; }

    fs::path folder_;
    boost::asio::io_context io_;
    zy::io::TcpListener listener_;
    zy::io::RequestGuard guard_;
    zy::io::StaticFiles files_;
    std::string root_;
};

bool guard_status(http::status status) {
    return status == http::status::bad_request || status == http::status::misdirected_request ||
           status == http::status::forbidden;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    static const auto local = boost::asio::ip::make_address("127.0.0.1");

    http::request_parser<http::string_body> parser;
    parser.eager(true);
    parser.header_limit(zy::io::kMaxRequestHeader);
    parser.body_limit(zy::io::kMaxRequestBody);
    boost::beast::error_code error;
    parser.put(boost::asio::buffer(data, size), error);
    if (error || !parser.is_done()) return 0;  // the server answers 400 or 413, or waits for the rest
    const zy::io::HttpRequest request = parser.release();

    if (const auto refusal = zy::io::guard_request(fixture.guard(), request, local)) {
        if (!guard_status(refusal->status))
            violated("a refusal with status " + std::to_string(static_cast<int>(refusal->status)));
        if (refusal->reason.empty() || refusal->reason.back() != '\n') violated("a refusal without its line");
    }
    // The files are looked up whatever the guard said, so that every target reaches them.
    const auto target = request.target();
    if (const auto file = fixture.files().find(std::string_view(target.data(), target.size())))
        fixture.check_found(*file);
    return 0;
}
